# Genome scans: every group of a run in one call, q over the run, the regions; against the
# per-group scan, a plain BH, and the quorvel tool on the same input (QUORVEL_TOOL).

tool <- Sys.getenv("QUORVEL_TOOL")
sizes <- c(chr1 = 60000, chr2 = 40000)

planted <- function() {
  set.seed(3)
  parts <- lapply(names(sizes), function(chrom) {
    pos <- sort(sample.int(sizes[[chrom]], sizes[[chrom]] / 500)) - 1
    score <- rnorm(length(pos))
    block <- if (chrom == "chr1") pos >= 20000 & pos < 30000 else pos >= 5000 & pos < 12000
    score[block] <- score[block] + if (chrom == "chr1") 3 else -3
    data.frame(chrom = chrom, pos = pos, score = round(score, 3))
  })
  genome <- do.call(rbind, parts)
  # The groups' rows interleaved, chr2 first; each group keeps its own row order.
  slots <- sample(rep(seq_along(parts), vapply(parts, nrow, 1L)))
  slots[c(1, which(slots == 2)[1])] <- slots[c(which(slots == 2)[1], 1)]
  rows <- split(seq_len(nrow(genome)), genome$chrom)
  taken <- integer(length(slots))
  for (g in seq_along(parts)) taken[slots == g] <- rows[[g]]
  genome[taken, , drop = FALSE]
}

scan_planted <- function(...) {
  quorvel_scan_by(planted(), position = "pos", width = 4000, step = 1000, sizes = as.list(sizes),
                  method = "exact", ...)
}

test_that("the windows are each group's scan with p_two and a run-wide BH q", {
  genome <- planted()
  got <- scan_planted()
  expect_s3_class(got, "quorvel_genome_scan")
  w <- got$windows
  expect_identical(names(w), c("chrom", "centre", "lo", "hi", "features", "median", "p_upper",
                               "p_lower", "status", "p_two", "q", "median_score"))
  expect_identical(got$groups$chrom, c("chr2", "chr1"))
  for (chrom in names(sizes)) {
    part <- genome[genome$chrom == chrom, ]
    alone <- quorvel_scan(part$pos, part$score, 0, sizes[[chrom]], width = 4000,
                          windows = sizes[[chrom]] / 1000, method = "exact")
    mine <- w[w$chrom == chrom, ]
    for (field in c("centre", "lo", "hi", "features", "median", "p_upper", "p_lower"))
      expect_identical(mine[[field]], alone[[field]], info = field)
  }
  tested <- w$status == "tested"
  expect_identical(w$p_two[tested], pmin(1, 2 * pmin(w$p_upper, w$p_lower))[tested])
  expect_equal(w$q, stats::p.adjust(w$p_two, "BH"), tolerance = 1e-14)
  expect_equal(scan_planted(adjust = "by")$windows$q, stats::p.adjust(w$p_two, "BY"),
               tolerance = 1e-14)
  expect_identical(which(w$q <= 0.05), which(w$p_two <= got$threshold))
  r <- got$regions
  expect_true(all(c("chr1 high", "chr2 low") %in% paste(r$chrom, r$direction)))
  expect_true(all(r$start >= 0 & r$start < r$end & r$end <= sizes[r$chrom]))
})

test_that("the windows and regions are the tool's", {
  skip_if(!nzchar(tool), "no tool given")
  skip_if(!any(grepl("--regions", suppressWarnings(system2(tool, c("scan", "--help"),
                                                           stdout = TRUE, stderr = TRUE)))),
          "the tool writes no regions")
  genome <- planted()
  table <- tempfile(fileext = ".tsv")
  sizes_file <- tempfile(fileext = ".tsv")
  bed <- tempfile(fileext = ".bed")
  utils::write.table(genome, table, sep = "\t", quote = FALSE, row.names = FALSE)
  writeLines(paste(names(sizes), sizes, sep = "\t"), sizes_file)
  out <- system2(tool, c("scan", table, "--by", "chrom", "--position", "pos", "--score", "score",
                         "--sizes", sizes_file, "--width", 4000, "--step", 1000, "--method",
                         "exact", "--regions", bed), stdout = TRUE)
  expect_null(attr(out, "status"))
  rows <- utils::read.delim(text = out, stringsAsFactors = FALSE, comment.char = "#")
  got <- scan_planted()
  expect_identical(names(rows), names(got$windows))
  for (field in names(rows))
    expect_equal(rows[[field]], got$windows[[field]], tolerance = 0, info = field)
  lines <- utils::read.delim(bed, header = FALSE, comment.char = "#", stringsAsFactors = FALSE)
  expect_identical(nrow(lines), nrow(got$regions))
  for (k in seq_along(lines))
    expect_equal(lines[[k]], got$regions[[k]], tolerance = 0, info = names(got$regions)[k],
                 ignore_attr = TRUE)
})

test_that("the picture draws in both layouts and reads bases as a genome does", {
  got <- scan_planted()
  for (layout in c("panels", "genome")) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = 900, height = 500)
    expect_identical(plot(got, layout = layout), got)
    grDevices::dev.off()
    expect_true(file.size(file) > 0)
  }
  # A whole genome's panels fit an ordinary device (columns of at most eight).
  set.seed(4)
  many <- data.frame(chrom = rep(sprintf("chr%02d", 1:24), each = 60), pos = rep(0:59 * 1000, 24),
                     score = rnorm(24 * 60))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 900, height = 600)
  expect_silent(plot(suppressWarnings(quorvel_scan_by(many, position = "pos", width = 5000,
                                                      step = 2500))))
  grDevices::dev.off()
  expect_identical(quorvel:::.base_labels(c(0, 5e7, 1e8), 2.5e8), c("0", "50 Mb", "100 Mb"))
  expect_identical(quorvel:::.base_labels(c(0, 250000), 9e5), c("0", "250 kb"))
  expect_error(plot(got, layout = "manhattan"), "^layout must be one of 'panels', 'genome'")
  expect_error(quorvel_scan_by(planted(), position = "pos", width = 4000, step = 1000,
                               sizes = list(chr1 = 60000)),
               "^sizes has no length for the group chr2")
  # Interleaved groups: the core counts features group after group, the message rows of data.
  rows <- data.frame(chrom = c("a", "b", "a", "b", "a"), pos = c(1, 5, 3, 2, 2), score = 1:5)
  expect_error(quorvel_scan_by(rows, position = "pos", width = 2, windows = 2),
               "^group a: pos must be non-decreasing: pos\\[5\\] = 2 < pos\\[3\\] = 3 ")
  expect_error(quorvel_scan_by(rows, position = "pos", width = 2, windows = 2, sort = TRUE,
                               sizes = c(a = 3, b = 10)),
               "^group a: pos\\[3\\] = 3 lies at or beyond the group's length 3 ")
})

test_that("a tiny genome gives the values worked by hand", {
  # Two groups holding the same six features (scores are their own ranks), six windows of 10:
  # p_two 1, 8/15, 1/3, -, 2/3, 2/3 per group; BH over the ten tested windows gives q 5/6
  # but for the first; at fdr 0.9 each significant window is a region of its own.
  tiny <- data.frame(chrom = rep(c("a", "b"), each = 6), pos = rep(c(0, 10, 10, 25, 40, 59), 2),
                     score = rep(c(3, 4, 1, 6, 2, 5), 2))
  got <- quorvel_scan_by(tiny, position = "pos", width = 10, windows = 6,
                         sizes = c(a = 60, b = 60), fdr = 0.9, method = "exact")
  w <- got$windows
  expect_identical(w$median_score, rep(c(3, 1, 6, NA, 2, 5), 2))
  expect_equal(w$p_two, rep(c(1, 8/15, 1/3, NA, 2/3, 2/3), 2), tolerance = 1e-12)
  expect_equal(w$q, rep(c(1, 5/6, 5/6, NA, 5/6, 5/6), 2), tolerance = 1e-12)
  expect_equal(got$threshold, 2/3, tolerance = 1e-12)
  r <- got$regions
  expect_identical(paste(r$chrom, r$start, r$end, r$direction),
                   paste(rep(c("a", "b"), each = 4), c(10, 20, 40, 50), c(20, 30, 50, 60),
                         c("low", "high", "low", "high")))
  expect_equal(r$q, rep(2/3, 8), tolerance = 1e-12)
  expect_identical(r$score, rep(18L, 8))
})

test_that("BED features stand where the core's anchor puts them, and bad intervals are named", {
  bed <- data.frame(chrom = "a", start = c(0, 10, 30), end = c(3, 21, 31), score = c(1, 2, 3))
  for (case in list(list("mid", c(1, 15, 30)), list("start", c(0, 10, 30)),
                    list("end", c(2, 20, 30)))) {
    got <- quorvel_scan_by(bed, width = 100, windows = 1, sizes = c(a = 40), anchor = case[[1]])
    want <- quorvel_scan_by(transform(bed, pos = case[[2]]), position = "pos", width = 100,
                            windows = 1, sizes = c(a = 40))
    expect_identical(got$windows, want$windows, info = case[[1]])
  }
  bed$end[2] <- 10
  expect_error(quorvel_scan_by(bed, width = 10, windows = 1),
               "^a BED interval needs whole coordinates 0 <= start < end: start\\[2\\] = 10, end\\[2\\] = 10$")
  expect_error(quorvel_scan_by(bed, width = 10, windows = 1, anchor = "centre"),
               "^anchor must be one of 'mid', 'start', 'end'")
})

test_that("a group with no tested window is named once", {
  frame <- data.frame(chrom = c(rep("long", 4), "short", "tiny"), pos = c(5, 25, 45, 65, 1, 2),
                      score = c(1, 2, 3, 4, 5, 6))
  expect_warning(
    got <- quorvel_scan_by(frame, position = "pos", width = 20, windows = 4,
                           sizes = c(long = 80, short = 10, tiny = 10)),
    "^2 of 3 groups have no tested window .*: short, tiny$")
  expect_identical(got$groups$tested, c(4, 0, 0))
})

# The base graphics calls a plot made, read back from the device's display list: name and
# arguments of each.
drawn <- function(draw) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  draw()
  lapply(grDevices::recordPlot()[[1]], function(e) {
    call <- as.list(e[[2]])
    list(name = call[[1]]$name, args = call[-1])
  })
}

test_that("the genome layout draws the threshold line, the region bars and the group names", {
  tiny <- data.frame(chrom = rep(c("a", "b"), each = 6), pos = rep(c(0, 10, 10, 25, 40, 59), 2),
                     score = rep(c(3, 4, 1, 6, 2, 5), 2))
  got <- quorvel_scan_by(tiny, position = "pos", width = 10, windows = 6,
                         sizes = c(a = 60, b = 60), fdr = 0.9, method = "exact")
  calls <- drawn(function() plot(got, layout = "genome"))
  of <- function(name) Filter(function(call) identical(call$name, name), calls)
  lines_at <- unlist(lapply(of("C_abline"), function(call) call$args[[3]]))
  expect_equal(sort(lines_at), sort(c(0, -log10(2/3))))  # the baseline and the threshold
  bars <- of("C_rect")[[1]]$args
  # Group b starts where a ends (60); high regions above low ones, all under the baseline.
  expect_identical(bars[[1]], c(10, 20, 40, 50, 70, 80, 100, 110))
  expect_identical(bars[[3]], c(20, 30, 50, 60, 80, 90, 110, 120))
  high <- rep(c(FALSE, TRUE), 4)
  expect_true(all(bars[[4]] <= 0) && all(bars[[2]][high] >= bars[[4]][!high]))
  names_axis <- Filter(function(call) is.character(call$args[[3]]), of("C_axis"))[[1]]$args
  expect_identical(names_axis[[3]], c("a", "b"))
  expect_identical(names_axis[[2]], c(30, 90))
})

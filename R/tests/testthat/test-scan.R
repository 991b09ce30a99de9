# Positional scans and feature ranks: the worked example, the grid and the limits as the core
# lays them, the defaults shared with the other hosts, and the seeds.

ranks <- c(3, 4, 1, 6, 2, 5)  # no ties: the scores are their own ranks
positions <- c(0, 10, 10, 25, 40, 59)

test_that("the scans give the worked example with either method", {
  for (method in c("exact", "closed-form")) {
    narrow <- quorvel_scan(positions, ranks, 0, 60, width = 10, windows = 6, method = method)
    expect_s3_class(narrow, c("quorvel_scan", "data.frame"))
    expect_identical(narrow$centre, c(5, 15, 25, 35, 45, 55))
    expect_identical(narrow$lo, narrow$centre - 5)
    expect_identical(narrow$features, c(1L, 2L, 1L, 0L, 1L, 1L))
    expect_identical(narrow$median, c(3, 2.5, 6, NA, 2, 5))
    expect_identical(narrow$status, c("tested", "tested", "tested", "empty", "tested", "tested"))
    expect_equal(narrow$p_upper, c(2/3, 13/15, 1/6, NA, 5/6, 1/3), tolerance = 1e-12)
    expect_equal(narrow$p_lower, c(1/2, 4/15, 1, NA, 1/3, 5/6), tolerance = 1e-12)

    wide <- quorvel_scan(positions, ranks, 0, 60, width = 20, windows = 6, method = method)
    expect_identical(wide$status, c("not_tested", rep("tested", 4), "not_tested"))
    expect_equal(wide$p_upper, c(NA, 13/15, 1/6, 2/5, 5/6, NA), tolerance = 1e-12)
    expect_equal(wide$p_lower, c(NA, 4/15, 1, 11/15, 1/3, NA), tolerance = 1e-12)

    wrapped <- quorvel_scan(positions, ranks, 0, 60, width = 20, windows = 6, circular = TRUE,
                            method = method)
    expect_identical(wrapped$features, c(4L, 2L, 1L, 2L, 1L, 2L))
    expect_identical(wrapped$median, c(3.5, 2.5, 6, 4, 2, 4))
    expect_equal(wrapped$p_upper, c(2/3, 13/15, 1/6, 2/5, 5/6, 2/5), tolerance = 1e-12)
    expect_equal(wrapped$p_lower, c(2/3, 4/15, 1, 11/15, 1/3, 11/15), tolerance = 1e-12)
    expect_identical(attributes(wrapped)[c("start", "end", "width", "windows", "circular", "method")],
                     list(start = 0, end = 60, width = 20, windows = 6L, circular = TRUE,
                          method = method))
  }
})

test_that("the grid is the scan's own: centres by repeated addition, edges from them", {
  # On [0, 1) with 9 cells, adding the step lands on other doubles than start + (k + 0.5) * step.
  step <- 1 / 9
  centres <- Reduce(`+`, rep(step, 8), accumulate = TRUE, step * 0.5)
  grid <- quorvel_scan(c(0.1, 0.5, 0.9), c(1, 2, 3), 0, 1, width = 0.3, windows = 9,
                       method = "exact")
  expect_identical(grid$centre, centres)
  expect_identical(grid$lo, centres - 0.15)
  expect_identical(grid$hi, 0.15 + centres)
})

test_that("the limits are the core's: width above 0, one window, the circle's width", {
  expect_identical(quorvel_scan(positions, ranks, 0, 60, width = 1e-9, windows = 6)$features,
                   c(0L, 0L, 1L, 0L, 0L, 0L))  # only the feature at 25 sits on a centre
  expect_error(quorvel_scan(positions, ranks, 0, 60, width = 0, windows = 6), "^width")
  one <- quorvel_scan(positions, ranks, 0, 60, width = 60, windows = 1)
  expect_identical(one$status, "not_tested")  # it holds every feature
  expect_identical(quorvel_scan(positions, ranks, 0, 60, width = 60, windows = 2,
                                circular = TRUE)$status, rep("not_tested", 2))
  expect_error(quorvel_scan(positions, ranks, 0, 60, width = 60.5, windows = 2, circular = TRUE),
               "width")
  expect_error(quorvel_scan(positions, ranks, 0, 60, width = -1, windows = 6), "width")
  expect_error(quorvel_scan(positions, ranks, 0, 60, width = 1, windows = 0), "windows")
})

test_that("start and end default to the data's range; a circle needs end", {
  whole <- quorvel_scan(c(2, 5, 9), c(1, 2, 3), width = 1, windows = 4)
  expect_identical(c(attr(whole, "start"), attr(whole, "end")), c(2, 10))
  fractional <- quorvel_scan(c(0.5, 2.25), c(1, 2), width = 1, windows = 2)
  expect_identical(attr(fractional, "start"), 0.5)
  expect_gt(attr(fractional, "end"), 2.25)
  expect_lt(attr(fractional, "end"), 2.25 + 1e-12)
  circle <- quorvel_scan(c(2, 5, 9), c(1, 2, 3), end = 12, width = 4, windows = 3, circular = TRUE)
  expect_identical(c(attr(circle, "start"), attr(circle, "end")), c(0, 12))
  expect_error(quorvel_scan(c(2, 5, 9), c(1, 2, 3), width = 1, windows = 4, circular = TRUE), "end")
  none <- quorvel_scan(numeric(0), numeric(0), 0, 10, width = 2, windows = 5)
  expect_identical(none$status, rep("empty", 5))
  expect_identical(none$median, rep(NA_real_, 5))
  expect_identical(none$p_upper, rep(NA_real_, 5))
})

test_that("length gives the range from start; sort sorts by position, ranks as given", {
  whole <- quorvel_scan(positions, ranks, 0, 60, width = 20, windows = 6, circular = TRUE)
  by_length <- quorvel_scan(positions, ranks, width = 20, windows = 6, circular = TRUE,
                            length = 60)
  expect_identical(c(attr(by_length, "start"), attr(by_length, "end")), c(0, 60))
  expect_identical(by_length$p_upper, whole$p_upper)
  order <- c(4, 1, 6, 2, 5, 3)
  shuffled <- quorvel_scan(positions[order], ranks[order], 0, 60, width = 20, windows = 6,
                           circular = TRUE, sort = TRUE)
  expect_identical(shuffled$p_upper, whole$p_upper)
  expect_identical(attr(shuffled, "ranks"), attr(whole, "ranks")[order])
  expect_error(quorvel_scan(positions, ranks, end = 60, length = 60, width = 1, windows = 2),
               "^length must not be given with end: both give the end of the range$")
  expect_error(quorvel_scan(c(0, 4, 3.5), 1:3, width = 1, windows = 2),
               "positions\\[3\\] = 3.5 < positions\\[2\\] = 4 \\(or ask for sort, which")
  expect_error(quorvel_scan(positions, ranks, width = 1, windows = 2, sort = NA), "^sort must be")
})

test_that("feature ranks: ties at random from seed 1 by default, the same in the scan", {
  expect_identical(quorvel_feature_ranks(c(0.5, 0.1, 0.5, 0.1, 0.9), ties = "position"),
                   c(3L, 1L, 4L, 2L, 5L))
  scores <- rep(c(0.2, 0.8), each = 50)
  drawn <- quorvel_feature_ranks(scores)
  expect_identical(drawn, quorvel_feature_ranks(scores, ties = "random", seed = 1))
  expect_identical(sort(drawn), 1:100)
  expect_setequal(drawn[1:50], 1:50)
  expect_false(identical(drawn, quorvel_feature_ranks(scores, seed = 2)))
  scan <- quorvel_scan(seq_along(scores), scores, width = 10, windows = 10)
  expect_identical(attr(scan, "ranks"), drawn)
  # Seeds span 0 .. 2^64 - 1; above 2^53 they may come as text.
  expect_identical(quorvel_feature_ranks(scores, seed = 2^60),
                   quorvel_feature_ranks(scores, seed = "1152921504606846976"))
  for (seed in list(0, "18446744073709551615")) {
    expect_length(quorvel_feature_ranks(scores, seed = seed), 100)
  }
  for (seed in list(-1, 2^64, 1.5, NA, "18446744073709551616", "-1", c(1, 2))) {
    expect_error(quorvel_feature_ranks(scores, seed = seed), "^seed must be a whole number",
                 info = deparse(seed))
  }
})

test_that("bad input stops with the argument, the 1-based index and the value", {
  pos <- c(0, 1)
  sc <- c(2, 1)
  kept <- list(pos = pos, sc = sc)
  cases <- list(
    list(quote(quorvel_scan(c(0, 4, 3.5), 1:3, width = 1, windows = 2)),
         "positions\\[3\\] = 3.5 < positions\\[2\\] = 4"),
    list(quote(quorvel_scan(pos, c(1, NaN), width = 1, windows = 2)), "scores\\[2\\]"),
    list(quote(quorvel_scan(pos, sc, start = 5, end = 5, width = 1, windows = 2)), "start"),
    list(quote(quorvel_scan(pos, sc, width = NaN, windows = 2)), "width"),
    list(quote(quorvel_scan(c(0, 60), sc, 0, 60, width = 1, windows = 2, circular = TRUE)),
         "positions\\[2\\] = 60"),
    list(quote(quorvel_scan(c(0, 1, 2), sc, width = 1, windows = 2)),
         "^scores must have one value per position: 2 scores for 3 positions$"),
    list(quote(quorvel_scan(pos, sc, width = 1, windows = 2.5)),
         "^windows must be a whole number: windows = 2.5$"),
    list(quote(quorvel_scan(pos, sc, width = 1, windows = 2^31)), "^windows must be at most"),
    list(quote(quorvel_scan(c("a", "b"), sc, width = 1, windows = 2)),
         "^positions must be a numeric vector: positions is character$"),
    list(quote(quorvel_scan(pos, sc, width = 1, windows = 2, method = "fast")),
         "^method must be one of 'closed-form', 'exact'"),
    list(quote(quorvel_feature_ranks(sc, ties = "score")),
         "^ties must be one of 'random', 'position': ties = \"score\"$"))
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
  expect_identical(list(pos = pos, sc = sc), kept)
})

test_that("print and plot show every kind of window; plot checks alpha", {
  scan <- quorvel_scan(positions, ranks, 0, 60, width = 6, windows = 12)
  expect_setequal(unique(scan$status), c("tested", "not_tested", "empty"))
  expect_output(print(scan), "^Quorvel linear scan of \\[0, 60\\): 12 windows of width 6, 6 tested")
  expect_output(print(scan[2:4, ]), "12 windows \\(3 shown\\)[^\n]*\n[^\n]*\n2 ")  # its row names
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_invisible(plot(scan))
  expect_error(plot(scan, alpha = 1), "^alpha must lie between 0 and 1")
  grDevices::dev.off()
  expect_gt(file.size(file), 0)
  unlink(file)
})

test_that("plot draws the core's encoding: red high, blue low, filled only below alpha", {
  # The worked example: window 2 low (p_lower 4/15), window 3 high (p_upper 1/6), both below
  # alpha 0.3; window 5 low at 1/3, above it; window 4 empty.
  scan <- quorvel_scan(positions, ranks, 0, 60, width = 10, windows = 6)
  drawn <- function(x) {
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    grDevices::dev.control("enable")
    plot(x, alpha = 0.3)
    entries <- grDevices::recordPlot()[[1]]
    calls <- function(name)
      lapply(Filter(function(e) identical(e[[2]][[1]]$name, name), entries),
             function(e) as.list(e[[2]])[-1])
    list(xy = calls("C_plotXY"), abline = calls("C_abline"))
  }
  whole <- drawn(scan)
  curve <- Find(function(a) identical(a[[2]], "l"), whole$xy)[[1]]
  expect_true(is.na(curve$y[4]))  # the line breaks at the empty window
  expect_false(anyNA(curve$y[c(1:3, 5:6)]))
  tested <- Find(function(a) identical(a[[2]], "p") && identical(a[[1]]$x, c(5, 15, 25, 45, 55)),
                 whole$xy)
  expect_identical(tested[[5]][2:3], c("#2166ac", "#c0392b"))  # colours of 15 (low), 25 (high)
  expect_identical(tested[[3]], c(1, 19, 19, 1, 1))  # filled only below alpha
  expect_equal(whole$abline[[1]][[3]], -log10(c(0.3, 0.3 / 6)))
  # A subset of the rows keeps the whole scan's window count in the corrected line.
  expect_equal(drawn(scan[2:4, ])$abline[[1]][[3]], -log10(c(0.3, 0.3 / 6)))
})

# The bundled examples through R and through the quorvel tool: the same windows and the same
# medians. Run where the build's tool and the examples are given (QUORVEL_TOOL,
# QUORVEL_EXAMPLES), as CTest does.

tool <- Sys.getenv("QUORVEL_TOOL")
examples <- Sys.getenv("QUORVEL_EXAMPLES")

run_tool <- function(...) {
  out <- system2(tool, c(...), stdout = TRUE)
  expect_null(attr(out, "status"))
  utils::read.delim(text = out, stringsAsFactors = FALSE)
}

# Fixed values, so that a fault of the core that the tool shares (the tie draw, the median of
# an even count) cannot pass by agreeing with itself: windows of the README's scan (ties drawn
# from seed 1; the tails agree with the exact rationals for N = 129), and lower medians of the
# ECG at given first samples (R counts them from 1).
scan_windows <- data.frame(
  window = c(1, 6, 10, 36), features = c(16, 13, 20, 12), median = c(61.5, 65, 87.5, 108),
  p_upper = c(0.6030295490032798, 0.511937789445569, 0.035790261062013703, 0.001365651098455925),
  p_lower = c(0.41125900205082544, 0.511937789445569, 0.9678280605111425, 0.9988246761921431))
ecg_medians <- list(`361` = c(`1` = 996, `1001` = 942, `54322` = 978, `107640` = 963),
                    `360` = c(`1` = 996, `1001` = 941, `54322` = 977, `107641` = 963))

test_that("the chloroplast scan matches the tool window by window", {
  skip_if(!nzchar(tool) || !nzchar(examples), "no tool or examples given")
  file <- file.path(examples, "chloroplast-genes.tsv")
  genes <- utils::read.delim(file, comment.char = "#")
  # The README's command as it stands, then with the exact tails: both hosts' defaults agree.
  for (method in c("closed-form", "exact")) {
    expected <- run_tool("scan", file, "--position", "position", "--score", "gc", "--start", 0,
                         "--end", 154478, "--circular", "--width", 20000, "--windows", 40,
                         if (method == "exact") c("--method", "exact"))
    got <- if (method == "exact")
      quorvel_scan(genes$position, genes$gc, 0, 154478, width = 20000, windows = 40,
                   circular = TRUE, method = "exact")
    else
      quorvel_scan(genes$position, genes$gc, 0, 154478, width = 20000, windows = 40,
                   circular = TRUE)
    expect_equal(nrow(got), 40L)
    for (column in c("centre", "lo", "hi", "features", "median", "p_upper", "p_lower"))
      expect_equal(got[[column]], as.numeric(expected[[column]]), tolerance = 1e-14,
                   info = paste(method, column))
    expect_identical(got$status, expected$status)
  }
})

test_that("the chloroplast scan gives the fixed values", {
  skip_if(!nzchar(examples), "no examples given")
  genes <- utils::read.delim(file.path(examples, "chloroplast-genes.tsv"), comment.char = "#")
  for (method in c("closed-form", "exact")) {
    got <- quorvel_scan(genes$position, genes$gc, 0, 154478, width = 20000, windows = 40,
                        circular = TRUE, method = method)[scan_windows$window, ]
    expect_equal(got$features, scan_windows$features, info = method)
    expect_identical(got$median, scan_windows$median, info = method)
    expect_equal(got$p_upper, scan_windows$p_upper, tolerance = 1e-12, info = method)
    expect_equal(got$p_lower, scan_windows$p_lower, tolerance = 1e-12, info = method)
  }
})

test_that("the ECG running median with w = 361 matches the tool", {
  skip_if(!nzchar(tool) || !nzchar(examples), "no tool or examples given")
  file <- file.path(examples, "ecg-360hz.txt")
  signal <- scan(file, comment.char = "#", quiet = TRUE)
  expected <- run_tool("median", file, "--window", 361)
  got <- quorvel_running_median(signal, 361)
  expect_equal(got, as.numeric(expected$median))
  expect_identical(quorvel_running_median(as.integer(signal), 361), as.integer(expected$median))
})

test_that("the ECG running medians give the fixed values", {
  skip_if(!nzchar(examples), "no examples given")
  signal <- scan(file.path(examples, "ecg-360hz.txt"), comment.char = "#", quiet = TRUE)
  for (window in names(ecg_medians)) {
    at <- as.integer(names(ecg_medians[[window]]))
    expect_identical(quorvel_running_median(signal, as.integer(window))[at],
                     unname(ecg_medians[[window]]), info = window)
  }
})

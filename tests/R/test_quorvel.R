# The R functions over the module: worked examples, R's own runmed as a cross-check, and bad
# input stopping with clear messages. Run by CTest with QUORVEL_LIBRARY (the module) and
# QUORVEL_R_SOURCE (R/quorvel.R) set.
library(testthat)
source(Sys.getenv("QUORVEL_R_SOURCE"))
quorvel_load(Sys.getenv("QUORVEL_LIBRARY"))

worked <- c(4, 0, 3, 1, 2)

test_that("running medians give the worked examples with every method", {
  cases <- list(
    list(x = worked, w = 3, circular = FALSE, methods = c("auto", "sorted"), expected = c(3, 1, 2)),
    list(x = worked, w = 5, circular = FALSE, methods = c("auto", "sorted"), expected = 2),
    list(x = c(3, 0, 2, 1), w = 2, circular = FALSE, methods = "auto", expected = c(0, 0, 1)),
    list(x = worked, w = 3, circular = TRUE, methods = c("auto", "sorted", "table"),
         expected = c(2, 3, 1, 2, 2)),
    list(x = worked, w = 4, circular = TRUE, methods = c("auto", "sorted", "table"),
         expected = c(2, 1, 1, 2, 1)),
    list(x = c(2, 0, 1), w = 5, circular = TRUE, methods = c("auto", "table"),
         expected = c(1, 1, 1)))
  for (case in cases) for (method in case$methods) {
    expect_equal(quorvel_running_median(case$x, case$w, circular = case$circular,
                                        method = method), case$expected,
                 info = paste("w =", case$w, "circular =", case$circular, method))
  }
  expect_identical(quorvel_running_median(c(4L, 0L, 3L, 1L, 2L), 3L), c(3L, 1L, 2L))
})

test_that("odd windows agree with stats::runmed on the interior", {
  set.seed(20240611)
  for (x in list(rnorm(301), round(rnorm(500), 1), sample(0:9, 200, replace = TRUE))) {
    n <- length(x)
    for (k in c(3, 5, 11, 51)) {
      h <- (k - 1) / 2
      reference <- stats::runmed(x, k, endrule = "keep")[(h + 1):(n - h)]
      expect_equal(quorvel_running_median(x, k), reference, info = paste("k =", k))
      circular <- quorvel_running_median(x, k, circular = TRUE, method = "table")
      expect_equal(circular[(h + 1):(n - h)], reference, info = paste("circular k =", k))
    }
  }
})

test_that("values map to ranks sharing the lowest rank, scores to ranks 1..N", {
  expect_identical(quorvel_ranks_of(c(2.5, -1, 2.5, 7, -1, 2.5)), c(2L, 0L, 2L, 5L, 0L, 2L))
  expect_identical(quorvel_feature_ranks(c(0.5, 0.1, 0.5, 0.1, 0.9)), c(3L, 1L, 4L, 2L, 5L))
  scores <- rep(c(0.2, 0.8), each = 50)
  set.seed(1)
  before <- runif(1)
  set.seed(1)
  drawn <- quorvel_feature_ranks(scores, ties = "random", seed = 11)
  expect_identical(runif(1), before)  # the session's own stream is left as it was
  expect_identical(sort(drawn), 1:100)
  expect_setequal(drawn[1:50], 1:50)
  expect_identical(drawn, quorvel_feature_ranks(scores, ties = "random", seed = 11))
})

test_that("bad input stops with the argument, index and value", {
  expect_error(quorvel_running_median(c(1, NaN, 2), 1), "^x must be finite: x\\[2\\] = NaN$")
  expect_error(quorvel_running_median(c(1, 2, Inf), 1), "^x must be finite: x\\[3\\] = Inf$")
  expect_error(quorvel_running_median(c(1, NA), 1), "^x must be finite: x\\[2\\] = NA$")
  expect_error(quorvel_running_median(numeric(0), 1), "^x must not be empty$")
  expect_error(quorvel_running_median(c("a", "b"), 1), "^x must be a numeric vector")
  expect_error(quorvel_running_median(worked, 0), "^window must be at least 1: window = 0$")
  expect_error(quorvel_running_median(worked, 2.5), "^window must be a whole number: window = 2.5$")
  expect_error(quorvel_running_median(worked, 6),
               "^window must be at most the number of samples n = 5 for a linear signal")
  expect_error(quorvel_running_median(worked, 13, circular = TRUE),
               "^window must be at most 2 \\* n \\+ 2 = 12")
  expect_error(quorvel_running_median(worked, 3, method = "heap"),
               "^method must be one of 'auto', 'sorted', 'table'")
  expect_error(quorvel_running_median(worked, 3, method = "table"), "circular = FALSE$")
  expect_error(quorvel_scan(c(0, 4, 3.5), 1:3, width = 1, windows = 2),
               "^positions must be non-decreasing: positions\\[3\\] = 3.5 < positions\\[2\\] = 4$")
  expect_error(quorvel_scan(c(0, 1), c(1, NaN), width = 1, windows = 2),
               "^scores must be finite: scores\\[2\\] = NaN$")
  expect_error(quorvel_scan(c(0, 1), 1:2, start = 5, end = 5, width = 1, windows = 2),
               "^start must be less than end: start = 5, end = 5$")
  expect_error(quorvel_scan(c(0, 1), 1:2, width = -1, windows = 2),
               "^width must be at least 0: width = -1$")
  expect_error(quorvel_scan(c(0, 1), 1:2, width = 1, windows = 0),
               "^windows must be at least 1: windows = 0$")
  expect_error(quorvel_scan(c(0, 60), 1:2, 0, 60, width = 1, windows = 2, circular = TRUE),
               "^positions must lie in \\[start, end\\) on a circle: positions\\[2\\] = 60 >= end = 60$")
})

test_that("the positional scans give the worked example", {
  skip_if_not(quorvel_has_export("pos_pmedian") && quorvel_has_export("pos_pmedian_c"),
              "the module has no positional scans")
  ranks <- c(3, 4, 1, 6, 2, 5)
  positions <- c(0, 10, 10, 25, 40, 59)
  narrow <- quorvel_scan(positions, ranks, 0, 60, width = 10, windows = 6)
  expect_equal(narrow$centre, c(5, 15, 25, 35, 45, 55))
  expect_equal(narrow$features, c(1L, 2L, 1L, 0L, 1L, 1L))
  expect_equal(narrow$median, c(3, 2.5, 6, NA, 2, 5))
  expect_equal(narrow$status, c("tested", "tested", "tested", "empty", "tested", "tested"))
  expect_equal(narrow$p_upper, c(2/3, 13/15, 1/6, NA, 5/6, 1/3), tolerance = 1e-12)
  expect_equal(narrow$p_lower, c(1/2, 4/15, 1, NA, 1/3, 5/6), tolerance = 1e-12)

  wide <- quorvel_scan(positions, ranks, 0, 60, width = 20, windows = 6)
  expect_equal(wide$status, c("not tested", rep("tested", 4), "not tested"))
  expect_equal(wide$p_upper, c(NA, 13/15, 1/6, 2/5, 5/6, NA), tolerance = 1e-12)
  expect_equal(wide$p_lower, c(NA, 4/15, 1, 11/15, 1/3, NA), tolerance = 1e-12)

  wrapped <- quorvel_scan(positions, ranks, 0, 60, width = 20, windows = 6, circular = TRUE)
  expect_equal(wrapped$features, c(4L, 2L, 1L, 2L, 1L, 2L))
  expect_equal(wrapped$median, c(3.5, 2.5, 6, 4, 2, 4))
  expect_equal(wrapped$p_upper, c(2/3, 13/15, 1/6, 2/5, 5/6, 2/5), tolerance = 1e-12)
  expect_equal(wrapped$p_lower, c(2/3, 4/15, 1, 11/15, 1/3, 11/15), tolerance = 1e-12)
  expect_equal(quorvel_scan(positions, ranks, 0, 60, width = 10, windows = 6,
                            circular = TRUE)[, c("p_upper", "p_lower")],
               narrow[, c("p_upper", "p_lower")])
})

test_that("more bad input: the exact error, and the caller's vectors left as they were", {
  x <- c(4, 0, 3, 1, 2)
  pos <- c(0, 1)
  sc <- c(2, 1)
  kept <- list(x = x, pos = pos, sc = sc)
  cases <- list(
    list(quote(quorvel_running_median(x, NA)), "window must be a whole number: window = NA"),
    list(quote(quorvel_running_median(x, Inf)), "window must be a whole number: window = Inf"),
    list(quote(quorvel_running_median(x, 2^31)),
         "window must be at most 2147483647: window = 2147483648"),
    list(quote(quorvel_running_median(x, c(2, 3))), "window must be a whole number: window = c(2, 3)"),
    list(quote(quorvel_running_median(matrix(1:4, 2), 1)), "x must be a numeric vector: x is matrix"),
    list(quote(quorvel_scan(pos, sc, width = NaN, windows = 2)), "width must be finite: width = NaN"),
    list(quote(quorvel_scan(pos, sc, start = NaN, end = 2, width = 1, windows = 2)),
         "start must be finite: start = NaN"),
    list(quote(quorvel_scan(pos, sc, width = 1, windows = 2^31)),
         "windows must be at most 2147483647: windows = 2147483648"),
    list(quote(quorvel_scan(c(0, 1, 2), sc, width = 1, windows = 2)),
         "scores must have one value per position: 2 scores for 3 positions"),
    list(quote(quorvel_scan(c("a", "b"), sc, width = 1, windows = 2)),
         "positions must be a numeric vector: positions is character"),
    list(quote(quorvel_scan(pos, sc, width = 1, windows = 2, circular = TRUE)),
         "end must be given for a circular scan: the circle's length cannot be taken from the positions"),
    list(quote(quorvel_feature_ranks(sc, ties = "score")),
         "ties must be one of 'position', 'random': ties = \"score\""),
    list(quote(quorvel_ranks_of(c(1, NA))), "values must be finite: values[2] = NA")
  )
  for (case in cases) {
    message <- tryCatch({ eval(case[[1]]); "no error" }, error = function(e) conditionMessage(e))
    expect_identical(message, case[[2]], label = deparse(case[[1]]))
  }
  expect_identical(list(x = x, pos = pos, sc = sc), kept)
})

# Running order statistics: worked examples, R's runmed and a plain R reference as cross-checks,
# the window limits the core enforces, and R's NA.

worked <- c(4, 0, 3, 1, 2)

test_that("running medians give the worked examples with every method", {
  cases <- list(
    list(x = worked, w = 3, circular = FALSE, expected = c(3, 1, 2)),
    list(x = worked, w = 5, circular = FALSE, expected = 2),
    list(x = c(3, 0, 2, 1), w = 2, circular = FALSE, expected = c(0, 0, 1)),
    list(x = worked, w = 3, circular = TRUE, expected = c(2, 3, 1, 2, 2)),
    list(x = worked, w = 4, circular = TRUE, expected = c(2, 1, 1, 2, 1)),
    list(x = c(2, 0, 1), w = 5, circular = TRUE, expected = c(1, 1, 1)),
    list(x = c(2.5, -1, 7.25, 0.5), w = 3, circular = FALSE, expected = c(2.5, 0.5)))
  for (case in cases) for (method in c("auto", "sorted", "table", "entry")) {
    expect_identical(quorvel_running_median(case$x, case$w, circular = case$circular,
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

# The statistic of each window as plain R computes it: the a-th smallest of the m values that
# are not missing, a = order or 1 + floor(quantile * (m - 1)); NA where m < min_count or < order.
reference_statistic <- function(x, w, circular, order = NULL, quantile = 0.5, min_count = 1) {
  n <- length(x)
  starts <- if (circular) seq_len(n) - (w + 1) %/% 2 + 1 else seq_len(n - w + 1)
  vapply(starts, function(first) {
    window <- x[(first - 1 + seq_len(w) - 1) %% n + 1]
    kept <- sort(window[!is.na(window)])
    m <- length(kept)
    a <- if (is.null(order)) 1 + floor(quantile * (m - 1)) else order
    if (m < min_count || m < a || m == 0) NA_real_ else kept[a]
  }, numeric(1))
}

test_that("order, quantile, nan = 'omit' and min_count match a plain R reference", {
  set.seed(7)
  x <- round(rnorm(60), 1)
  x[c(3, 4, 5, 17, 40, 41)] <- NA
  x[c(9, 30)] <- NaN  # R's NaN counts as missing like NA
  cases <- list(
    list(w = 7, circular = FALSE, order = NULL, quantile = 0.5, min_count = 1),
    list(w = 7, circular = TRUE, order = NULL, quantile = 0.5, min_count = 5),
    list(w = 8, circular = FALSE, order = NULL, quantile = 0.9, min_count = 3),
    list(w = 8, circular = TRUE, order = NULL, quantile = 0, min_count = 1),
    list(w = 6, circular = FALSE, order = NULL, quantile = 1, min_count = 6),
    list(w = 9, circular = FALSE, order = 2, quantile = 0.5, min_count = 1),
    list(w = 9, circular = TRUE, order = 9, quantile = 0.5, min_count = 1),
    list(w = 122, circular = TRUE, order = NULL, quantile = 0.25, min_count = 1))
  for (case in cases) for (method in c("auto", "sorted", "table")) {
    got <- quorvel_running_median(x, case$w, case$circular, method = method, order = case$order,
                                  quantile = case$quantile, nan = "omit",
                                  min_count = case$min_count)
    expect_identical(got, reference_statistic(x, case$w, case$circular, case$order,
                                              case$quantile, case$min_count),
                     info = paste(deparse(case), method))
  }
  # Integer vectors hold R's NA outside the core's view: omitted like NaN, the result integer.
  xi <- c(5L, NA, 1L, 3L, NA, NA, 2L)
  expect_identical(quorvel_running_median(xi, 3, nan = "omit"), c(1L, 1L, 1L, 3L, 2L))
  expect_identical(quorvel_running_median(xi, 3, nan = "omit", min_count = 2),
                   c(1L, 1L, 1L, NA, NA))
  expect_identical(quorvel_running_median(c(1, NA, NA), 3, circular = TRUE, nan = "omit"),
                   c(1, 1, 1))
  # A window left without values is NA, the first one too, never the core's NaN (which
  # expect_identical takes for NA).
  gap_first <- quorvel_running_median(c(NA, NA, 1, 2), 2, nan = "omit")
  expect_identical(gap_first, c(NA, 1, 1))
  expect_false(any(is.nan(gap_first)))
})

test_that("the window limits are the core's: n for a linear signal, 2n + 2 for a circle", {
  expect_identical(quorvel_running_median(worked, 5), 2)
  expect_identical(quorvel_running_median(worked, 1), worked)
  expect_error(quorvel_running_median(worked, 6), "^window must be at most [^\n]*n = 5")
  # Beyond int32 on either side the window is named as given, never as R's integer NA.
  expect_error(quorvel_running_median(worked, -3e9),
               "^window must be at most 2147483647 in size: window = -3000000000$")
  # 2n + 2 = 12 covers every sample twice and more; 13 is one too many.
  expect_identical(quorvel_running_median(worked, 12, circular = TRUE),
                   reference_statistic(worked, 12, TRUE))
  expect_error(quorvel_running_median(worked, 13, circular = TRUE), "window")
  expect_error(quorvel_running_median(worked, 0), "window")
  expect_error(quorvel_running_median(worked, 0, circular = TRUE), "window")
  expect_error(quorvel_running_median(numeric(0), 1), "")
  expect_error(quorvel_running_median(worked, 3, order = 4), "order")
  expect_identical(quorvel_running_median(worked, 3, order = 3), c(4, 3, 3))
  expect_error(quorvel_running_median(worked, 3, quantile = 1.5), "quantile")
  expect_error(quorvel_running_median(worked, 3, nan = "omit", min_count = 0), "min_count")
})

test_that("missing values with nan = 'raise' stop naming the 1-based index", {
  for (x in list(c(1, NaN, 2), c(1, NA, 2))) {
    expect_error(quorvel_running_median(x, 1), "^x[^\n]*x\\[2\\]")
  }
  expect_error(quorvel_running_median(c(3L, 1L, NA), 1), "^x must not be NA with nan = 'raise': x\\[3\\] = NA$")
  expect_identical(quorvel_running_median(c(1, Inf, -Inf, 2), 3), c(1, 2))
  # R has two missing values among doubles, and the message names the one it met.
  for (case in list(list(x = c(1, NA, 2), what = "NA"), list(x = c(1, NaN, 2), what = "NaN")))
    for (circular in c(FALSE, TRUE))
      expect_error(quorvel_running_median(case$x, 3, circular = circular),
                   paste0("^x must not be ", case$what, " with nan = 'raise': x\\[2\\] = ",
                          case$what, "$"))
  expect_error(quorvel_ranks_of(c(1, 2, NA)), "^values must not be NA: values\\[3\\] = NA$")
  expect_error(quorvel_ranks_of(c(NaN, 2)), "^values must not be NaN: values\\[1\\] = NaN$")
})

test_that("a flag is TRUE or FALSE and an order is at least 1", {
  expect_error(quorvel_running_median(worked, 3, circular = NA),
               "^circular must be TRUE or FALSE: circular = NA$")
  expect_error(quorvel_running_median(worked, 3, order = 0), "^order must be at least 1: order = 0$")
  expect_error(quorvel_running_median(worked, 3, order = NA), "^order must be a whole number")
})

test_that("values map to ranks sharing the lowest rank", {
  expect_identical(quorvel_ranks_of(c(2.5, -1, 2.5, 7, -1, 2.5)), c(2L, 0L, 2L, 5L, 0L, 2L))
  expect_identical(quorvel_ranks_of(c(3L, -4L, 3L)), c(1L, 0L, 1L))
  expect_identical(quorvel_ranks_of(numeric(0)), integer(0))
  expect_error(quorvel_ranks_of(c(1, 2, NA)), "values\\[3\\]")
  expect_error(quorvel_ranks_of(c(1L, NA)), "^values must not be NA")
})

# The window of sample k cut to the signal: it starts lead samples before k.
cut_window <- function(x, k, w, lead) {
  first <- k - lead
  x[max(1, first):min(length(x), first + w - 1)]
}

test_that("align, edges and interpolation match R's median and quantile on every window", {
  set.seed(3)
  x <- round(rnorm(120) * 4) / 2
  x[sample(120, 12)] <- NA
  cases <- list(
    list(w = 5, align = "center", lead = 2), list(w = 6, align = "center", lead = 2),
    list(w = 4, align = "right", lead = 3), list(w = 9, align = "left", lead = 0),
    list(w = 200, align = "center", lead = 99))
  for (case in cases) {
    want <- sapply(seq_along(x), function(k) {
      v <- cut_window(x, k, case$w, case$lead)
      v <- v[!is.na(v)]
      if (length(v) < 2) NA_real_ else median(v)
    })
    got <- quorvel_running_median(x, case$w, align = case$align, edges = "partial", nan = "omit",
                                  min_count = 2, interpolation = "midpoint")
    expect_equal(got, want, info = paste(case$w, case$align))
    # R's quantile type 7 is numpy's "linear".
    want_q <- sapply(seq_along(x), function(k) {
      v <- cut_window(x, k, case$w, case$lead)
      v <- v[!is.na(v)]
      if (length(v) == 0) NA_real_ else unname(quantile(v, 0.3, type = 7))
    })
    expect_equal(quorvel_running_median(x, case$w, align = case$align, edges = "partial",
                                        nan = "omit", quantile = 0.3, interpolation = "linear"),
                 want_q, info = paste(case$w, case$align))
  }
  whole <- x[!is.na(x)][1:20]
  expect_equal(quorvel_running_median(whole, 3, edges = "nan", align = "right")[1:3],
               c(NA, NA, median(whole[1:3])))
  expect_identical(quorvel_running_median(c(1L, 4L, 2L), 2, interpolation = "midpoint"),
                   c(2.5, 3))
  expect_identical(quorvel_running_median(c(1L, 4L, 2L), 2, edges = "partial"), c(1L, 2L, 2L))
})

test_that("a matrix is taken column by column", {
  m <- matrix(c(5, 1, 4, 2, 3, 9, 7, 8, 6, 0), ncol = 2, dimnames = list(NULL, c("a", "b")))
  got <- quorvel_running_median(m, 3, edges = "partial", align = "center")
  expect_equal(dim(got), c(5L, 2L))
  expect_equal(colnames(got), c("a", "b"))
  expect_equal(got[, "b"], quorvel_running_median(m[, 2], 3, edges = "partial", align = "center"))
})

test_that("windows over positions match a plain reference", {
  set.seed(4)
  t <- cumsum(sample(c(0, 0.5, 1, 7), 200, replace = TRUE))
  x <- round(rnorm(200), 1)
  want <- sapply(seq_along(x), function(k) median(x[seq_len(k)][t[seq_len(k)] > t[k] - 3]))
  expect_equal(quorvel_running_median(x, 3, positions = t, interpolation = "midpoint"), want)
  times <- as.POSIXct("2024-01-01", tz = "UTC") + t
  expect_equal(quorvel_running_median(x, as.difftime(3, units = "secs"), positions = times,
                                      interpolation = "midpoint"), want)
  expect_error(quorvel_running_median(x, 3, positions = rev(t)),
               "positions must be non-decreasing: positions\\[2\\]")
})

test_that("min_count above the window is one error whatever the type", {
  for (x in list(c(1L, 2L), c(1, 2)))
    for (nan in c("raise", "omit"))
      expect_error(quorvel_running_median(x, 1, nan = nan, min_count = 5),
                   "^min_count must be at most window = 1: min_count = 5$")
  expect_error(quorvel_running_median(c(1, 2, 3), 3, circular = TRUE, align = "center"),
               "align must be left")
})

test_that("threads give the one-thread result and its failures", {
  set.seed(4)
  x <- round(rnorm(150000), 2)
  x[seq(7, length(x), by = 1001)] <- NaN
  for (circular in c(FALSE, TRUE)) {
    one <- quorvel_running_median(x, 301, circular, nan = "omit", quantile = 0.3,
                                  interpolation = "linear")
    for (threads in c(2L, 3L, 0L))
      expect_identical(quorvel_running_median(x, 301, circular, nan = "omit", quantile = 0.3,
                                              interpolation = "linear", threads = threads), one)
  }
  t <- cumsum(sample(0:2, length(x), replace = TRUE))
  expect_identical(quorvel_running_median(x, 25, positions = t, nan = "omit", threads = 3L),
                   quorvel_running_median(x, 25, positions = t, nan = "omit"))
  m <- matrix(as.integer(round(x * 100)), ncol = 2)
  m[is.na(m)] <- 0L
  expect_identical(quorvel_running_median(m, 51, threads = 4L), quorvel_running_median(m, 51))
  expect_error(quorvel_running_median(x, 11, threads = 4L), "x\\[7\\] = NaN|x\\[7\\]")
  expect_error(quorvel_running_median(1:10, 3, threads = -1L), "threads must be at least 0")
  expect_error(quorvel_running_median(1:10, 3, threads = 1.5), "threads must be a whole number")
})

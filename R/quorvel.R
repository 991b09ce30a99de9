# Quorvel from R: checked functions over the seven exports of the module Quorvel, called
# through .C (every argument by address; integers as int32, numbers as double).
#
#   source("R/quorvel.R")
#   quorvel_load("build/release/libQuorvel.so")   # or set QUORVEL_LIBRARY (file or directory)
#   quorvel_running_median(c(4, 0, 3, 1, 2), 3)   # 3 1 2
#
# Bad input stops with a message naming the argument, the (1-based) index and the value.

.quorvel <- new.env(parent = emptyenv())

quorvel_load <- function(path = Sys.getenv("QUORVEL_LIBRARY")) {
  file_name <- paste0("libQuorvel", .Platform$dynlib.ext)
  if (!nzchar(path)) path <- file_name  # let the dynamic loader's own search decide
  if (dir.exists(path)) path <- file.path(path, file_name)
  if (!is.null(.quorvel$dll) && identical(.quorvel$path, path)) return(invisible(.quorvel$dll))
  dll <- tryCatch(dyn.load(path, local = TRUE, now = TRUE), error = function(e)
    stop("cannot load the module Quorvel from '", path, "' (set QUORVEL_LIBRARY to its file ",
         "or directory): ", conditionMessage(e), call. = FALSE))
  .quorvel$dll <- dll
  .quorvel$path <- path
  .quorvel$symbols <- list()
  invisible(dll)
}

.quorvel_symbol <- function(name) {
  if (is.null(.quorvel$dll)) quorvel_load()
  symbol <- .quorvel$symbols[[name]]
  if (is.null(symbol)) {
    symbol <- tryCatch(getNativeSymbolInfo(name, .quorvel$dll), error = function(e)
      stop("the module ", .quorvel$path, " has no export ", name, call. = FALSE))
    .quorvel$symbols[[name]] <- symbol
  }
  symbol
}

quorvel_has_export <- function(name) {
  if (is.null(.quorvel$dll)) quorvel_load()
  is.loaded(name, PACKAGE = .quorvel$dll[["name"]])
}

# ---- checks --------------------------------------------------------------------------------

.int32_max <- 2147483647

.fail <- function(...) stop(paste0(...), call. = FALSE)

.check_numbers <- function(name, x, allow_empty = FALSE) {
  if (!(is.numeric(x) || is.logical(x) && all(is.na(x))) || !is.null(dim(x)) && length(dim(x)) > 1)
    .fail(name, " must be a numeric vector: ", name, " is ", class(x)[1])
  if (!allow_empty && length(x) == 0) .fail(name, " must not be empty")
  if (length(x) > .int32_max) .fail(name, " must hold at most ", .int32_max, " values")
  bad <- which(!is.finite(x))
  if (length(bad)) .fail(name, " must be finite: ", name, "[", bad[1], "] = ", x[bad[1]])
  as.vector(x)
}

.check_whole <- function(name, x, least = NULL, most = .int32_max) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x) || x != round(x))
    .fail(name, " must be a whole number: ", name, " = ", deparse(x))
  if (!is.null(least) && x < least) .fail(name, " must be at least ", least, ": ", name, " = ", x)
  if (!is.null(most) && x > most) .fail(name, " must be at most ", most, ": ", name, " = ", x)
  x
}

.check_real <- function(name, x) {
  if (!is.numeric(x) || length(x) != 1) .fail(name, " must be a number: ", name, " = ", deparse(x))
  if (!is.finite(x)) .fail(name, " must be finite: ", name, " = ", x)
  as.double(x)
}

.check_choice <- function(name, x, allowed) {
  if (!is.character(x) || length(x) != 1 || !(x %in% allowed))
    .fail(name, " must be one of ", paste0("'", allowed, "'", collapse = ", "), ": ", name,
          " = ", deparse(x))
  x
}

# ---- conversions ---------------------------------------------------------------------------

# Ranks 0..n-1 of values, equal values sharing the lowest rank: the lower median of the ranks
# picks the lower median of the values.
quorvel_ranks_of <- function(values) {
  values <- .check_numbers("values", values, allow_empty = TRUE)
  as.integer(rank(values, ties.method = "min") - 1L)
}

# Feature ranks 1..N, each once, the lowest score rank 1. Ties: by position order (the order
# given), or at random; a seed makes the draw repeatable and leaves the session's own
# random-number stream as it was.
quorvel_feature_ranks <- function(scores, ties = "position", seed = NULL) {
  scores <- .check_numbers("scores", scores, allow_empty = TRUE)
  ties <- .check_choice("ties", ties, c("position", "random"))
  if (ties == "position") return(as.integer(rank(scores, ties.method = "first")))
  if (!is.null(seed)) {
    .check_whole("seed", seed, least = 0, most = .int32_max)
    had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
    if (had_seed) old_seed <- get(".Random.seed", envir = globalenv())
    on.exit(if (had_seed) assign(".Random.seed", old_seed, envir = globalenv())
            else rm(".Random.seed", envir = globalenv()))
    set.seed(seed)
  }
  as.integer(rank(scores, ties.method = "random"))
}

# ---- running medians -----------------------------------------------------------------------

.median_exports <- list(
  linear = c(auto = "mmedian", sorted = "heap_mmedian"),
  circular = c(auto = "mmedian_c", sorted = "heap_mmedian_c", table = "table_mmedian_c"))

# The running lower median of x (any finite numbers; a rank signal 0..n-1 is used as it is).
# Linear: n - w + 1 values, element k the lower median of x[k .. k + w - 1]. Circular: n values,
# element k the w samples centred on k (one further forward for even w).
quorvel_running_median <- function(x, window, circular = FALSE, method = "auto") {
  x <- .check_numbers("x", x)
  n <- length(x)
  window <- .check_whole("window", window, least = 1)
  method <- .check_choice("method", method, c("auto", "sorted", "table"))
  if (circular) {
    if (window > 2 * n + 2)
      .fail("window must be at most 2 * n + 2 = ", 2 * n + 2, " for a circular signal of n = ",
            n, " samples: window = ", window)
  } else {
    if (window > n)
      .fail("window must be at most the number of samples n = ", n, " for a linear signal: ",
            "window = ", window)
    if (method == "table")
      .fail("method 'table' is served for linear signals by method 'auto' (the entry ",
            "routine): method = 'table', circular = FALSE")
  }
  name <- .median_exports[[if (circular) "circular" else "linear"]][[method]]
  is_ranks <- all(x == round(x)) && min(x) >= 0 && max(x) <= n - 1
  signal <- if (is_ranks) as.integer(x) else quorvel_ranks_of(x)
  out <- .C(.quorvel_symbol(name), signal = signal, n = as.integer(n),
            w = as.integer(window), medians = integer(if (circular) n else n - window + 1),
            NAOK = FALSE)$medians
  if (is_ranks) {
    if (is.integer(x)) out else as.double(out)
  } else {
    sort(x)[out + 1L]
  }
}

# ---- positional scans ----------------------------------------------------------------------

# Centres by repeated addition from step * 0.5 + start, as the scans lay them; cumsum() would
# add in extended precision and could land on different edges.
.quorvel_centres <- function(start, end, windows) {
  step <- (end - start) / windows
  Reduce(`+`, rep(step, windows - 1), accumulate = TRUE, step * 0.5 + start)
}

# Windows of one width along the positions, each with the exact upper- and lower-tail p-value
# of its median rank. Returns a data frame: centre, lo, hi, features, median, p_upper,
# p_lower, status ("tested", "not tested" or "empty"; the p-values are NA unless tested).
quorvel_scan <- function(positions, scores, start = NULL, end = NULL, width, windows,
                         circular = FALSE, ties = "position", seed = NULL) {
  positions <- as.double(.check_numbers("positions", positions, allow_empty = TRUE))
  scores <- .check_numbers("scores", scores, allow_empty = TRUE)
  if (length(scores) != length(positions))
    .fail("scores must have one value per position: ", length(scores), " scores for ",
          length(positions), " positions")
  n <- length(positions)
  falls <- which(diff(positions) < 0)
  if (length(falls))
    .fail("positions must be non-decreasing: positions[", falls[1] + 1, "] = ",
          positions[falls[1] + 1], " < positions[", falls[1], "] = ", positions[falls[1]])
  if ((is.null(start) || is.null(end)) && n == 0)
    .fail("positions must not be empty when start or end is left to the data")
  start <- if (is.null(start)) positions[1] else .check_real("start", start)
  if (is.null(end)) {
    if (circular) .fail("end must be given for a circular scan: the circle's length cannot ",
                        "be taken from the positions")
    end <- positions[n]
  } else {
    end <- .check_real("end", end)
  }
  if (!(start < end)) .fail("start must be less than end: start = ", start, ", end = ", end)
  if (circular) {
    if (n == 0) .fail("positions must not be empty for a circular scan")
    if (positions[1] < start)
      .fail("positions must lie in [start, end) on a circle: positions[1] = ", positions[1],
            " < start = ", start)
    if (positions[n] >= end)
      .fail("positions must lie in [start, end) on a circle: positions[", n, "] = ",
            positions[n], " >= end = ", end)
  }
  width <- .check_real("width", width)
  if (width < 0) .fail("width must be at least 0: width = ", width)
  windows <- .check_whole("windows", windows, least = 1)
  ranks <- quorvel_feature_ranks(scores, ties = ties, seed = seed)

  out <- .C(.quorvel_symbol(if (circular) "pos_pmedian_c" else "pos_pmedian"),
            ranks = ranks, positions = positions, range = c(start, end),
            nfeat = as.integer(n), width = width, nwin = as.integer(windows),
            p_upper = double(windows), p_lower = double(windows), NAOK = FALSE)

  centre <- .quorvel_centres(start, end, windows)
  half <- width * 0.5
  lo <- centre - half
  hi <- half + centre
  if (circular) {
    length_ <- end - start
    unrolled <- c((-1 * length_) + positions, positions, length_ + positions,
                  (2 * length_) + positions[1])
    first <- pmin(pmax(findInterval(lo, unrolled, left.open = TRUE) - n, -n), n)
    past <- pmin(pmax(findInterval(hi, unrolled, left.open = TRUE) - n, 0), 2 * n)
    unrolled_ranks <- c(ranks, ranks, ranks, ranks[1])
    shift <- n
    outside <- rep(FALSE, windows)
  } else {
    first <- findInterval(lo, positions, left.open = TRUE)
    past <- findInterval(hi, positions, left.open = TRUE)
    unrolled_ranks <- ranks
    shift <- 0
    outside <- !(lo >= start & hi <= end)
  }
  features <- past - first
  median_rank <- rep(NA_real_, windows)
  for (k in which(features > 0))
    median_rank[k] <- stats::median(unrolled_ranks[(first[k] + shift + 1):(past[k] + shift)])
  status <- ifelse(outside, "not tested",
                   ifelse(features == 0, "empty", ifelse(features >= n, "not tested", "tested")))
  marked_empty <- out$p_upper == 2 & out$p_lower == 2
  if (!identical(marked_empty, status == "empty"))
    .fail("the module's empty windows differ from the window grid")
  tested <- status == "tested"
  data.frame(centre = centre, lo = lo, hi = hi, features = as.integer(features),
             median = median_rank,
             p_upper = ifelse(tested, out$p_upper, NA_real_),
             p_lower = ifelse(tested, out$p_lower, NA_real_),
             status = status, stringsAsFactors = FALSE)
}

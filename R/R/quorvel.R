# Quorvel from R: the functions over the package's own build of the Quorvel core, called through
# its C interface. The core checks every value and range and names the argument, index and
# value in its message; R checks only what its conversions would otherwise hide (a type, a
# whole number, R's integer NA). The glue (src/init.c) shows the core's messages with R's
# argument names and indices counted from 1.

.int32_max <- 2147483647

.fail <- function(...) stop(paste0(...), call. = FALSE)

# R's interrupt, raised by the glue once a long call that an interrupt stopped has ended: the
# condition for the handlers (tryCatch(interrupt = )), then back to the top level, as Ctrl-C.
.interrupted <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "", call = NULL)))
  invokeRestart("abort")
}

.check_vector <- function(name, x) {
  if (!is.numeric(x) || !is.null(dim(x)) && length(dim(x)) > 1)
    .fail(name, " must be a numeric vector: ", name, " is ", class(x)[1])
  as.vector(x)
}

.check_number <- function(name, x) {
  if (!is.numeric(x) || length(x) != 1)
    .fail(name, " must be a number: ", name, " = ", paste(deparse(x), collapse = " "))
  as.double(x)
}

.check_whole <- function(name, x) {
  if (!is.numeric(x) || length(x) != 1 || !is.finite(x) || x != round(x))
    .fail(name, " must be a whole number: ", name, " = ", paste(deparse(x), collapse = " "))
  if (abs(x) > .int32_max)
    .fail(name, " must be at most ", .int32_max, " in size: ", name, " = ", format(x, scientific = FALSE))
  as.integer(x)
}

.check_flag <- function(name, x) {
  if (!is.logical(x) || length(x) != 1 || is.na(x))
    .fail(name, " must be TRUE or FALSE: ", name, " = ", paste(deparse(x), collapse = " "))
  x
}

# The position of x among allowed, from 0, as the core's enumerations count.
.check_choice <- function(name, x, allowed) {
  if (!is.character(x) || length(x) != 1 || !(x %in% allowed))
    .fail(name, " must be one of ", paste0("'", allowed, "'", collapse = ", "), ": ", name,
          " = ", paste(deparse(x), collapse = " "))
  match(x, allowed) - 1L
}

# Seeds are 0 .. 2^64 - 1; doubles hold every whole number only up to 2^53, so larger seeds may
# also be given as decimal text. The core receives the seed as text.
.check_seed <- function(seed) {
  if (is.null(seed)) return(.Call(C_default_seed))
  bad <- function() .fail("seed must be a whole number from 0 to 18446744073709551615: seed = ",
                          paste(deparse(seed), collapse = " "))
  if (is.character(seed) && length(seed) == 1 && !is.na(seed)) {
    if (!grepl("^[0-9]+$", seed)) bad()
    return(seed)  # the core refuses text beyond 2^64 - 1
  }
  if (!is.numeric(seed) || length(seed) != 1 || !is.finite(seed) || seed != round(seed) ||
      seed < 0 || seed >= 2^64)
    bad()
  sprintf("%.0f", seed)
}

# R's integers keep NA in the integer range, where the core sees a number: such a vector goes
# as doubles (NA becomes NaN) when missing values are omitted, and is refused otherwise.
.integer_na <- function(name, x) {
  missing <- which(is.na(x))
  if (length(missing))
    .fail(name, " must not be NA with nan = 'raise': ", name, "[", missing[1], "] = NA")
}

quorvel_version <- function() .Call(C_version)

quorvel_ranks_of <- function(values) {
  values <- .check_vector("values", values)
  if (is.integer(values)) .integer_na("values", values)
  .Call(C_rank_values, values)[[1]]
}

.ties <- c("random", "position")  # the order of the core's quorvel_ties

quorvel_feature_ranks <- function(scores, ties = "random", seed = NULL) {
  scores <- as.double(.check_vector("scores", scores))
  ties <- .check_choice("ties", ties, .ties)
  .Call(C_feature_ranks, scores, ties, .check_seed(seed))
}

.aligns <- c("left", "center", "right")  # the orders of the core's enumerations
.edges <- c("valid", "partial", "nan")
.interpolations <- c("lower", "higher", "nearest", "midpoint", "linear")
.closed <- c("right", "left", "both", "neither")

quorvel_running_median <- function(x, window, circular = FALSE, method = "auto", order = NULL,
                                   quantile = 0.5, nan = "raise", min_count = 1, align = NULL,
                                   edges = "valid", interpolation = "lower", positions = NULL,
                                   closed = "right", threads = 1L) {
  if (is.matrix(x)) {
    # A matrix is taken column by column, as apply(x, 2, ...) would.
    columns <- lapply(seq_len(ncol(x)), function(j)
      quorvel_running_median(x[, j], window, circular, method, order, quantile, nan, min_count,
                             align, edges, interpolation, positions, closed, threads))
    out <- do.call(cbind, columns)
    colnames(out) <- colnames(x)
    return(out)
  }
  x <- .check_vector("x", x)
  circular <- .check_flag("circular", circular)
  method <- .check_choice("method", method, c("auto", "sorted", "table", "entry"))
  # The core reads order 0 as "use the quantile"; for R that is NULL, and 0 is no order.
  if (is.null(order)) {
    order <- 0L
  } else {
    order <- .check_whole("order", order)
    if (order == 0L) .fail("order must be at least 1: order = 0")
  }
  quantile <- .check_number("quantile", quantile)
  nan <- .check_choice("nan", nan, c("raise", "omit"))
  min_count <- .check_whole("min_count", min_count)
  by_position <- !is.null(positions)
  align <- .check_choice("align", if (is.null(align)) (if (by_position) "right" else "left")
                         else align, .aligns)
  edges <- .check_choice("edges", edges, .edges)
  interpolation <- .check_choice("interpolation", interpolation, .interpolations)
  closed <- .check_choice("closed", closed, .closed)
  threads <- .check_whole("threads", threads)
  if (by_position) {
    if (circular) .fail("circular must be FALSE for windows over positions")
    if (inherits(positions, c("POSIXct", "Date", "difftime"))) positions <- unclass(positions)
    positions <- as.double(.check_vector("positions", positions))
    width <- .check_number("window", if (inherits(window, "difftime"))
      as.double(window, units = "secs") else window)
  } else {
    window <- .check_whole("window", window)
  }
  integer_input <- is.integer(x)
  if (integer_input) {
    if (nan == 0L) .integer_na("x", x)
    else if (anyNA(x)) x <- as.double(x)
  }
  out <- if (by_position)
    .Call(C_running_median_by, x, positions, width, closed, order, quantile, nan, min_count,
          align, edges, interpolation, threads)
  else
    .Call(C_running_median, x, window, circular, order, quantile, nan, min_count, method, align,
          edges, interpolation, threads)
  # Windows left without values come back as NaN from the core; the glue makes them NA. A
  # statistic between two integers stays double.
  between <- order == 0L && interpolation >= 3L  # midpoint or linear
  if (integer_input && is.double(out) && !between) out <- as.integer(out)
  out
}

.scan_methods <- c("closed-form", "exact")  # the order of the core's quorvel_scan_method

quorvel_scan <- function(positions, scores, start = NULL, end = NULL, width, windows,
                         circular = FALSE, ties = "random", seed = NULL, method = "closed-form",
                         length = NULL, sort = FALSE) {
  positions <- as.double(.check_vector("positions", positions))
  scores <- as.double(.check_vector("scores", scores))
  # The core takes one count for both arrays.
  if (length(scores) != length(positions))
    .fail("scores must have one value per position: ", length(scores), " scores for ",
          length(positions), " positions")
  if (!is.null(start)) start <- .check_number("start", start)
  if (!is.null(end)) end <- .check_number("end", end)
  if (!is.null(length)) length <- .check_number("length", length)
  sort <- .check_flag("sort", sort)
  width <- .check_number("width", width)
  windows <- .check_whole("windows", windows)
  circular <- .check_flag("circular", circular)
  ties_code <- .check_choice("ties", ties, .ties)
  seed <- .check_seed(seed)
  method_code <- .check_choice("method", method, .scan_methods)
  out <- .Call(C_scan, positions, scores, start, end, length, width, windows, circular, sort,
               ties_code, seed, method_code)
  missing_to_na <- function(v) { v[is.nan(v)] <- NA_real_; v }
  result <- data.frame(centre = out$centre, lo = out$lo, hi = out$hi, features = out$features,
                       median = missing_to_na(out$median),
                       p_upper = missing_to_na(out$p_upper),
                       p_lower = missing_to_na(out$p_lower),
                       status = .Call(C_status_names)[out$status + 1L],
                       stringsAsFactors = FALSE)
  structure(result, class = c("quorvel_scan", "data.frame"), start = out$start, end = out$end,
            width = width, windows = windows, circular = circular, method = method, ties = ties,
            seed = seed, ranks = out$ranks)
}

# The windows of the whole scan, which a subset of its rows keeps as an attribute.
.scan_windows <- function(x) {
  windows <- attr(x, "windows")
  if (is.numeric(windows) && length(windows) == 1) windows else nrow(x)
}

print.quorvel_scan <- function(x, ...) {
  a <- attributes(x)
  windows <- .scan_windows(x)
  shown <- if (nrow(x) == windows) "" else sprintf(" (%d shown)", nrow(x))
  cat(sprintf("Quorvel %s scan of [%s, %s): %d windows%s of width %s, %d tested (%s tails)\n",
              if (isTRUE(a$circular)) "circular" else "linear", format(a$start), format(a$end),
              windows, shown, format(a$width), sum(x$status == "tested"), a$method))
  NextMethod()
  invisible(x)
}

plot.quorvel_scan <- function(x, alpha = 0.05, main = NULL, xlab = "position (window centre)",
                              ylab = expression(-log[10] ~ "(smaller tail p)"), ...) {
  alpha <- .check_number("alpha", alpha)
  a <- attributes(x)
  windows <- .scan_windows(x)  # the Bonferroni bound counts every window of the scan
  # The core encodes the picture, as for the tool's SVG and Python's plot.
  status <- match(x$status, .Call(C_status_names)) - 1L
  e <- .Call(C_plot_encoding, as.double(x$p_upper), as.double(x$p_lower), status, windows,
             alpha)
  colours <- .Call(C_plot_colours)  # high, low, untested
  tested <- e$kind != 2L
  height <- e$height
  height[!tested] <- NA_real_  # NA breaks the line at an untested window
  lines_at <- c(e$alpha_height, e$corrected_height)
  # Headroom above the highest mark for the legend, laid out in one row.
  top <- max(c(height, lines_at), na.rm = TRUE) * 1.25
  if (is.null(main))
    main <- sprintf("%s scan, width %s, %d windows", if (isTRUE(a$circular)) "Circular" else "Linear",
                    format(a$width), windows)
  plot(x$centre, height, type = "n", xlim = c(a$start, a$end), ylim = c(0, top),
       main = main, xlab = xlab, ylab = ylab, ...)
  lines(x$centre, height, col = "grey60")
  colour <- colours[e$kind + 1L]
  significant <- e$significant == 1L
  # Filled where significant, open in the same colour elsewhere.
  points(x$centre[tested], height[tested], pch = ifelse(significant[tested], 19, 1),
         col = colour[tested], cex = 0.8)
  # Windows without a test sit on the baseline as grey marks, so gaps in the scan stay visible.
  not_tested <- x$status == "not_tested"
  empty <- x$status == "empty"
  points(x$centre[not_tested], rep(0, sum(not_tested)), pch = 4, col = colours[3], cex = 0.8)
  points(x$centre[empty], rep(0, sum(empty)), pch = 1, col = colours[3], cex = 0.8)
  abline(h = lines_at, lty = 2, col = c("black", "grey30"))
  legend("top", bty = "n", cex = 0.8, horiz = TRUE,
         legend = c("median high", "median low", "not tested", "empty",
                    paste0("alpha = ", format(alpha)), paste0("alpha / ", windows, " windows")),
         pch = c(19, 19, 4, 1, NA, NA), lty = c(NA, NA, NA, NA, 2, 2),
         col = c(colours[1], colours[2], colours[3], colours[3], "black", "grey30"))
  invisible(x)
}

quorvel_load <- function(path = NULL) invisible(NULL)

.exports <- c("heap_mmedian", "heap_mmedian_c", "table_mmedian_c", "mmedian", "mmedian_c",
              "pos_pmedian", "pos_pmedian_c")

quorvel_has_export <- function(name) is.character(name) && length(name) == 1 && name %in% .exports

# ---- Genome scans: every group of a run in one call, read as one -----------------------------

.adjustments <- c("bh", "by", "bonferroni", "none")  # the order of the core's quorvel_adjust
.rank_scopes <- c("group", "all")                    # and of quorvel_rank_scope
.anchors <- c("mid", "start", "end")                 # and of quorvel_bed_anchor

# A column of data by name; NULL names the default where data has it.
.column_of <- function(data, what, name, default = NULL) {
  if (is.null(name) && !is.null(default) && default %in% names(data)) name <- default
  if (!is.character(name) || length(name) != 1 || !(name %in% names(data)))
    .fail(what, " must name a column of data: ", what, " = ", paste(deparse(name), collapse = " "))
  name
}

# The position of BED features [start, end) by the core's rule (quorvel_anchor), as the tool
# takes it: a feature stands on its bases start .. end - 1, placed at the first, the last or
# the middle of the two. anchor: the index in .anchors from 0, as .check_choice gives it.
.anchored <- function(start, end, anchor) .Call(C_anchor, start, end, anchor)

quorvel_scan_by <- function(data, by = NULL, position = NULL, score = NULL, width,
                            windows = NULL, step = NULL, sizes = NULL, adjust = "bh",
                            fdr = 0.05, ranks = "group", anchor = "mid", start = NULL,
                            end = NULL, circular = FALSE, sort = FALSE, ties = "random",
                            seed = NULL, method = "closed-form", threads = 1) {
  if (!is.data.frame(data)) .fail("data must be a data.frame: data is ", class(data)[1])
  by <- .column_of(data, "by", by, "chrom")
  score <- .column_of(data, "score", score, "score")
  anchor <- .check_choice("anchor", anchor, .anchors)
  positions <- if (is.null(position)) {
    if (!all(c("start", "end") %in% names(data)))
      .fail("position must name a column of data, or data must have start and end columns ",
            "(BED) to place features by anchor")
    .anchored(as.double(.check_vector("start", data[["start"]])),
              as.double(.check_vector("end", data[["end"]])), anchor)
  } else {
    as.double(.check_vector("position", data[[.column_of(data, "position", position)]]))
  }
  scores <- as.double(.check_vector("score", data[[score]]))
  adjust_code <- .check_choice("adjust", adjust, .adjustments)
  fdr <- .check_number("fdr", fdr)
  ranks_code <- .check_choice("ranks", ranks, .rank_scopes)
  if (!is.null(start)) start <- .check_number("start", start)
  if (!is.null(end)) end <- .check_number("end", end)
  if (!is.null(step)) step <- .check_number("step", step)
  windows <- if (is.null(windows)) 0L else .check_whole("windows", windows)

  # Groups in order of first appearance, each group's rows in their own order.
  keys <- data[[by]]
  groups <- unique(keys)
  codes <- match(keys, groups)
  order <- order(codes, method = "radix")
  offsets <- c(0, cumsum(tabulate(codes, length(groups))))
  lengths <- NULL
  if (!is.null(sizes)) {
    shown <- as.character(groups)
    missing <- shown[!(shown %in% names(sizes))]
    if (length(missing))
      .fail("sizes has no length for the group ", missing[1])
    lengths <- as.double(unlist(sizes)[shown])
  }
  out <- .Call(C_scan_groups, positions[order], scores[order], offsets, lengths, start, end,
               .check_number("width", width), windows, step, .check_flag("circular", circular),
               .check_flag("sort", sort), .check_choice("ties", ties, .ties), .check_seed(seed),
               .check_choice("method", method, .scan_methods), ranks_code,
               .check_whole("threads", threads),
               # A refusal names a group by name and a feature by its row of data.
               list(as.character(groups), as.double(order),
                    if (is.null(position)) "position" else position, score))
  .genome_answer(by, groups, out, adjust, adjust_code, fdr, ranks, circular)
}

# q over every window of the run, the threshold, the regions and the frames, from the grouped
# scan's columns.
.genome_answer <- function(by, groups, out, adjust, adjust_code, fdr, ranks, circular) {
  q <- .Call(C_adjust, out$p_two, adjust_code)
  threshold <- .Call(C_adjusted_threshold, out$p_two, q, adjust_code, fdr)
  encoded <- .Call(C_run_plot_encoding, out$p_upper, out$p_lower, q, out$status, threshold, fdr)
  lines <- .Call(C_regions, out$lo, out$hi, out$p_two, q, encoded$kind,
                 as.double(out$features), out$group_start, out$group_end, out$group_windows,
                 circular, fdr)
  missing_to_na <- function(v) { v[is.nan(v)] <- NA_real_; v }
  windows <- data.frame(group = rep(groups, times = out$group_windows), centre = out$centre,
                        lo = out$lo, hi = out$hi, features = out$features,
                        median = missing_to_na(out$median),
                        p_upper = missing_to_na(out$p_upper),
                        p_lower = missing_to_na(out$p_lower),
                        status = .Call(C_status_names)[out$status + 1L],
                        p_two = missing_to_na(out$p_two), q = missing_to_na(q),
                        median_score = missing_to_na(out$median_score),
                        stringsAsFactors = FALSE)
  names(windows)[1] <- by
  regions <- data.frame(chrom = groups[lines$group + 1], start = lines$start, end = lines$end,
                        name = sprintf("region_%.0f", lines$region + 1), score = lines$score,
                        strand = rep(".", length(lines$start)),
                        direction = ifelse(lines$high, "high", "low"), windows = lines$windows,
                        features = lines$features, p = lines$p, q = lines$q,
                        stringsAsFactors = FALSE)
  group_frame <- data.frame(group = groups, start = out$group_start, end = out$group_end,
                            windows = out$group_windows, tested = out$group_tested,
                            stringsAsFactors = FALSE)
  names(group_frame)[1] <- by
  untested <- as.character(groups[out$group_tested == 0])
  # One line for the run: a group shorter than the window, or with too few features, would
  # otherwise pass with nothing but untested rows.
  if (length(untested))
    warning(length(untested), " of ", length(groups), " groups have no tested window ",
            "(shorter than the window, or too few features): ", paste(untested, collapse = ", "),
            call. = FALSE)
  structure(list(windows = windows, regions = regions, groups = group_frame,
                 threshold = threshold, fdr = fdr, adjust = adjust, ranks = ranks, by = by,
                 tied = out$tied, region_group = lines$group + 1),
            class = "quorvel_genome_scan")
}

print.quorvel_genome_scan <- function(x, ...) {
  w <- x$windows
  cat(sprintf(paste0("Quorvel genome scan: %d groups, %d windows (%d tested), %s q; ",
                     "%d region lines at FDR %s (p_two <= %s)\n"),
              nrow(x$groups), nrow(w), sum(w$status == "tested"), x$adjust, nrow(x$regions),
              format(x$fdr), format(x$threshold, digits = 3)))
  untested <- x$groups[[x$by]][x$groups$tested == 0]
  if (length(untested))
    cat("groups with no tested window:", paste(untested, collapse = ", "), "\n")
  print(x$regions[seq_len(min(10, nrow(x$regions))), , drop = FALSE])
  invisible(x)
}

# A coordinate as a genome is read: 50 Mb, 250 kb, 900; one unit per axis, that of its largest
# coordinate.
.base_labels <- function(at, largest) {
  units <- c(Gb = 1e9, Mb = 1e6, kb = 1e3)
  unit <- units[abs(largest) >= units][1]
  labels <- if (is.na(unit)) format(at, trim = TRUE, scientific = FALSE)
            else paste(format(at / unit, trim = TRUE, digits = 6), names(unit))
  labels[at == 0] <- "0"
  labels
}

# One axes of the picture: curve, marks, the threshold line, the region bars under the baseline.
.draw_run <- function(x, e, rows, regions, top, fdr, threshold, colours, xlim, xaxis, ...) {
  band <- 0.05 * top
  height <- e$height[rows]
  kind <- e$kind[rows]
  tested <- kind != 2L
  height[!tested] <- NA_real_
  plot(x, height, type = "n", xlim = xlim, ylim = c(-band, top), xaxt = "n", xaxs = "i", ...)
  xaxis()
  lines(x, height, col = "grey60")
  significant <- e$significant[rows] == 1L
  points(x[tested], height[tested], pch = ifelse(significant[tested], 19, 1),
         col = colours[kind[tested] + 1L], cex = 0.6)
  abline(h = e$threshold_height, lty = 2, col = "grey15")
  abline(h = 0, col = "grey30")
  # High regions in the upper half of the band, low ones in the lower: both show where a high
  # and a low region overlap (their windows may).
  high <- regions$direction == "high"
  if (nrow(regions))
    rect(regions$x0, ifelse(high, -band / 2, -band), regions$x1, ifelse(high, 0, -band / 2),
         border = NA, col = colours[ifelse(high, 1L, 2L)])
}

plot.quorvel_genome_scan <- function(x, layout = "panels", main = NULL,
                                     ylab = expression(-log[10] ~ p[two]), ...) {
  layout <- c("panels", "genome")[.check_choice("layout", layout, c("panels", "genome")) + 1L]
  w <- x$windows
  status <- match(w$status, .Call(C_status_names)) - 1L
  na_as_nan <- function(v) { v[is.na(v)] <- NaN; as.double(v) }
  e <- .Call(C_run_plot_encoding, na_as_nan(w$p_upper), na_as_nan(w$p_lower), na_as_nan(w$q),
             status, x$threshold, x$fdr)
  colours <- .Call(C_plot_colours)
  top <- 1.1 * max(c(e$height, e$threshold_height, 1), na.rm = TRUE)
  g <- x$groups
  names <- as.character(g[[x$by]])
  group_of <- rep(seq_len(nrow(g)), times = g$windows)
  label <- sprintf("FDR %s: p_two <= %s", format(x$fdr), format(x$threshold, digits = 3))
  if (is.null(main))
    main <- sprintf("%d windows in %d group%s, %s q, %d region lines at FDR %s", nrow(w),
                    nrow(g), if (nrow(g) == 1) "" else "s", x$adjust, nrow(x$regions),
                    format(x$fdr))
  legend_here <- function(where = "topright")
    legend(where, bty = "n", cex = 0.7, horiz = TRUE,
           legend = c("median high", "median low", label, "regions"),
           pch = c(19, 19, NA, 15), lty = c(NA, NA, 2, NA),
           col = c(colours[1], colours[2], "grey15", "grey40"))
  if (layout == "genome" || nrow(g) == 1) {
    # Each group starts where the one before it ends, so the axis reads as one genome.
    offsets <- if (nrow(g) == 1) 0 else c(0, cumsum(g$end - g$start))[seq_len(nrow(g))] - g$start
    xs <- w$centre + offsets[group_of]
    r <- x$regions
    r$x0 <- r$start + offsets[x$region_group]
    r$x1 <- r$end + offsets[x$region_group]
    lows <- g$start + offsets
    highs <- g$end + offsets
    xaxis <- if (nrow(g) == 1) function() {
      at <- pretty(c(lows, highs))
      axis(1, at = at, labels = .base_labels(at, max(abs(highs))))
    } else function() {
      axis(1, at = (lows + highs) / 2, labels = names, tick = FALSE, las = if (nrow(g) > 12) 2 else 1,
           cex.axis = 0.8)
      abline(v = lows[-1], col = "grey80")
    }
    .draw_run(xs, e, seq_len(nrow(w)), r, top, x$fdr, x$threshold, colours,
              c(lows[1], highs[length(highs)]), xaxis, main = main,
              xlab = if (nrow(g) == 1) "position" else "", ylab = ylab)
    legend_here()
    return(invisible(x))
  }
  # At most eight panels in a column, so that a whole genome fits a device's height.
  columns <- ceiling(nrow(g) / 8)
  old <- graphics::par(mfcol = c(ceiling(nrow(g) / columns), columns), mar = c(2, 4, 1, 1),
                       oma = c(2, 0, 2, 0))
  on.exit(graphics::par(old))
  for (k in seq_len(nrow(g))) {
    rows <- which(group_of == k)
    r <- x$regions[x$region_group == k, , drop = FALSE]
    r$x0 <- r$start
    r$x1 <- r$end
    xaxis <- function() {
      at <- pretty(c(g$start[k], g$end[k]))
      axis(1, at = at, labels = .base_labels(at, max(abs(c(g$start[k], g$end[k])))))
    }
    .draw_run(w$centre[rows], e, rows, r, top, x$fdr, x$threshold, colours,
              c(g$start[k], g$end[k]), xaxis, main = "", xlab = "", ylab = names[k])
  }
  graphics::mtext(main, outer = TRUE, line = 0.5)
  # One legend for every panel, in the outer margin under them.
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  plot.new()
  legend_here("bottom")
  invisible(x)
}

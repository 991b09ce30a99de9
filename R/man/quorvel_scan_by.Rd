\name{quorvel_scan_by}
\alias{quorvel_scan_by}
\alias{print.quorvel_genome_scan}
\title{Genome scan: every group of a run, one answer}
\description{
  Scans every group of a data frame (the chromosomes of a genome) in one call and reads the
  run as one: each tested window's two-sided p-value is adjusted over every window of every
  group, the windows significant at \code{fdr} are merged into regions, and the genome-wide
  threshold is the \code{p_two} at which \code{q} crosses \code{fdr}. Every step is the
  Quorvel core's, the same as \code{quorvel scan --by} and Python's \code{quorvel.scan_by}.
}
\usage{
quorvel_scan_by(data, by = NULL, position = NULL, score = NULL, width, windows = NULL,
                step = NULL, sizes = NULL, adjust = "bh", fdr = 0.05, ranks = "group",
                anchor = "mid", start = NULL, end = NULL, circular = FALSE, sort = FALSE,
                ties = "random", seed = NULL, method = "closed-form", threads = 1)
\method{print}{quorvel_genome_scan}(x, ...)
}
\arguments{
  \item{data}{a data frame, one row per feature.}
  \item{by, position, score}{column names: the group of each row (\code{"chrom"} by default),
    its position and its score (\code{"score"} by default). Without \code{position}, a BED or
    bedGraph frame (\code{chrom}, \code{start}, \code{end}, \code{score}) is placed by
    \code{anchor}. Groups come in the order they first appear; a group's rows keep their
    order and their positions must be non-decreasing unless \code{sort = TRUE}.}
  \item{anchor}{where a BED feature \code{[start, end)} (whole coordinates,
    \code{0 <= start < end}) stands, as the tool places it: \code{"mid"} (the middle of its
    first and last base, \code{(start + end - 1) / 2}), \code{"start"}, or \code{"end"} (its
    last base, \code{end - 1}).}
  \item{width}{the width of every window.}
  \item{windows, step}{give one: the number of windows per group, or the spacing of window
    centres in coordinates, the same on every group (each gets \code{round(length / step)}
    windows).}
  \item{sizes}{a named list or vector of group lengths (chromosome sizes): group \code{g}
    covers \code{[start, start + length)}; without it each group takes its data's range. A
    group missing from \code{sizes} is an error that names it.}
  \item{adjust}{\code{"bh"} (Benjamini-Hochberg, the default), \code{"by"}
    (Benjamini-Yekutieli), \code{"bonferroni"} or \code{"none"}: how \code{p_two} is adjusted
    over every tested window of the run.}
  \item{fdr}{the level, between 0 and 1, that the regions and the plot's line are read at.}
  \item{ranks}{\code{"group"}: each group ranked on its own (a window is a random draw from
    its chromosome); \code{"all"}: every feature ranked together (a draw from the genome).}
  \item{start, end, circular, sort, ties, seed, method}{as in \code{\link{quorvel_scan}}.}
  \item{threads}{groups scanned at once (0: one per core); the results do not depend on it.}
  \item{x}{a genome scan.}
  \item{...}{ignored.}
}
\value{
  A list of class \code{"quorvel_genome_scan"}:
  \item{windows}{a data frame, one row per window, group after group: the group column, then
    \code{centre}, \code{lo}, \code{hi}, \code{features}, \code{median} (the median rank),
    \code{p_upper} (P(M >= median)), \code{p_lower} (P(M <= median)), \code{status},
    \code{p_two} (\code{min(1, 2 min(p_upper, p_lower))}: a median this far from the middle
    in either direction), \code{q} and \code{median_score} (the lower median of the window's
    scores, in their units), the tool's columns in its order; p-values \code{NA} where not
    tested.}
  \item{regions}{a data frame of the regions as the tool's BED: \code{chrom}, \code{start},
    \code{end} (0-based, half-open, whole numbers), \code{name}, \code{score} (0-1000 from the
    region's q), \code{strand}, \code{direction} (\code{"high"} or \code{"low"}),
    \code{windows}, \code{features}, \code{p} (Simes over its windows) and \code{q} (BH over
    the regions). A circular region across the origin is two lines with one name.}
  \item{groups}{per group its name, \code{start}, \code{end}, \code{windows} and
    \code{tested} windows (0: the group was too short or held too few features).}
  \item{threshold}{the genome-wide threshold: \code{q <= fdr} exactly where
    \code{p_two <= threshold}.}
  \item{fdr, adjust, ranks, by, tied}{the call, and the features sharing their score with
    another.}
  A few one-window regions are what the FDR allows among many true ones: read a region by
  its q and by how many windows it merges.
}
\seealso{\code{\link{plot.quorvel_genome_scan}}, \code{\link{quorvel_scan}}}
\examples{
set.seed(1)
genome <- do.call(rbind, lapply(c(chr1 = 2e5, chr2 = 1e5), function(size) {
  pos <- sort(sample.int(size, size / 200)) - 1
  data.frame(pos = pos, score = rnorm(length(pos)) + 2 * (pos > 4e4 & pos < 6e4))
}))
genome$chrom <- sub("[.].*", "", rownames(genome))
r <- quorvel_scan_by(genome, position = "pos", width = 1e4, step = 2e3,
                     sizes = c(chr1 = 2e5, chr2 = 1e5))
r
head(r$windows)
}

\name{quorvel_scan}
\alias{quorvel_scan}
\alias{print.quorvel_scan}
\title{Positional median scan}
\description{
  Lays \code{windows} equally spaced windows of one width over a coordinate range, linear or
  circular, and gives each the median rank of the features in it with the upper- and
  lower-tail probability of that median among as many ranks dealt at random.
}
\usage{
quorvel_scan(positions, scores, start = NULL, end = NULL, width, windows,
             circular = FALSE, ties = "random", seed = NULL, method = "closed-form",
             length = NULL, sort = FALSE)
\method{print}{quorvel_scan}(x, ...)
}
\arguments{
  \item{positions}{the features' positions: finite, non-decreasing unless \code{sort = TRUE}.}
  \item{scores}{one finite score per position; ranked by \code{\link{quorvel_feature_ranks}}
    with \code{ties} and \code{seed}, the lowest rank 1.}
  \item{start, end}{the range \code{[start, end)}. Linear defaults: \code{start} the smallest
    position, \code{end} the largest plus 1 when every position is a whole number, else just
    past the largest. A circular scan needs \code{end} or \code{length} (the circle cannot be
    guessed from the data) and starts at 0 by default; every position must lie in the range.}
  \item{length}{instead of \code{end}: the range \code{[start, start + length)}, \code{start}
    0 unless given (a circle's length, a chromosome's size). Not with \code{end}.}
  \item{sort}{\code{TRUE}: the features are sorted by position first (stably: equal positions
    keep their order); the \code{ranks} attribute stays in the order given.}
  \item{width}{the width of each window, greater than 0 (on a circle at most its length).}
  \item{windows}{the number of windows (at least 1): window \code{k} is centred on the midpoint
    of the \code{k}-th of \code{windows} equal cells of the range and holds the features with
    \code{lo <= position < hi}.}
  \item{circular}{\code{TRUE}: the range is a circle, windows wrap round its ends.}
  \item{ties, seed}{how equal scores are ordered: see \code{\link{quorvel_feature_ranks}}.}
  \item{method}{\code{"closed-form"}: closed-form tails, within about 1e-12 relative of the
    exact rational tails and fast for hundreds of thousands of features; \code{"exact"}: the
    module's exact sums, the same bits on every build.}
  \item{x}{a scan's result.}
  \item{...}{passed on to \code{\link{print.data.frame}}.}
}
\value{
  A data frame of class \code{c("quorvel_scan", "data.frame")}, one row per window:
  \item{centre, lo, hi}{the window's centre and edges, as the scan lays them.}
  \item{features}{the number of features in the window.}
  \item{median}{their median rank (the mean of the two middle ranks for an even count);
    \code{NA} for an empty window.}
  \item{p_upper, p_lower}{P(M >= median) and P(M <= median) for a tested window, else
    \code{NA}.}
  \item{status}{\code{"tested"}, \code{"not_tested"} (the window sticks out of a linear range,
    or holds every feature) or \code{"empty"}.}
  The attributes \code{start} and \code{end} (the range used), \code{width},
  \code{windows}, \code{circular}, \code{method}, \code{ties}, \code{seed} and \code{ranks}
  (the feature ranks used) record the call.
}
\seealso{\code{\link{plot.quorvel_scan}}}
\examples{
positions <- c(0, 10, 10, 25, 40, 59)
scores <- c(3, 4, 1, 6, 2, 5)
quorvel_scan(positions, scores, 0, 60, width = 20, windows = 6)
quorvel_scan(positions, scores, 0, 60, width = 20, windows = 6, circular = TRUE,
             method = "exact")

# Features along a circle of length 1000 whose scores rise near position 300.
set.seed(1)
at <- sort(runif(400, 0, 1000))
gc <- round(rnorm(400, mean = 0.4 + 0.1 * (abs(at - 300) < 50), sd = 0.05), 2)
r <- quorvel_scan(at, gc, end = 1000, width = 100, windows = 40, circular = TRUE)
r[r$status == "tested" & pmin(r$p_upper, r$p_lower) < 1e-3, ]
}

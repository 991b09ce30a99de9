\name{plot.quorvel_scan}
\alias{plot.quorvel_scan}
\title{Plot a positional median scan}
\description{
  Draws \eqn{-\log_{10}} of the smaller tail probability of each tested window against the
  window's centre: red where the window's median rank is high (the upper tail is the smaller),
  blue where it is low, filled where that tail lies below \code{alpha} and open otherwise, with
  a grey line through the tested windows that breaks at an untested one. Dashed lines lie at
  \code{alpha} and at \code{alpha} divided by the number of windows of the whole scan (a
  Bonferroni bound; a subset of the rows keeps that count). Windows that were not tested
  (sticking out of a linear range, holding every feature) and empty windows are grey marks on
  the baseline, so gaps in the scan stay visible. The encoding is the Quorvel core's, the same
  as the \code{quorvel} tool's SVG and the Python package's plot. Base graphics.
}
\usage{
\method{plot}{quorvel_scan}(x, alpha = 0.05, main = NULL, xlab = "position (window centre)",
     ylab = expression(-log[10] ~ "(smaller tail p)"), ...)
}
\arguments{
  \item{x}{the result of \code{\link{quorvel_scan}}.}
  \item{alpha}{the significance level of the first dashed line, between 0 and 1.}
  \item{main, xlab, ylab}{the title and the axis labels.}
  \item{...}{passed on to \code{\link{plot.default}}.}
}
\value{\code{x}, invisibly.}
\examples{
set.seed(1)
at <- sort(runif(400, 0, 1000))
gc <- round(rnorm(400, mean = 0.4 + 0.1 * (abs(at - 300) < 50), sd = 0.05), 2)
plot(quorvel_scan(at, gc, 0, 1000, width = 100, windows = 40))
}

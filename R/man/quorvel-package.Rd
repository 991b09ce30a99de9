\name{quorvel-package}
\alias{quorvel-package}
\alias{quorvel}
\docType{package}
\title{Quorvel: running order statistics and positional median scans}
\description{
  Running order statistics of numeric signals, linear or circular
  (\code{\link{quorvel_running_median}}), the rank conversions behind them
  (\code{\link{quorvel_ranks_of}}, \code{\link{quorvel_feature_ranks}}), and positional
  scans that give each window of a coordinate range the tail probabilities of its median
  rank (\code{\link{quorvel_scan}}, \code{\link{plot.quorvel_scan}}).

  The package compiles the Quorvel C++ core into its own shared object and calls it through
  its C interface, so R gets the checks, defaults and messages of every other Quorvel host
  (the command-line tool, the Python package). Messages name the argument, the index (from 1)
  and the value.
}
\seealso{\code{\link{quorvel_version}}}
\examples{
quorvel_running_median(c(4, 0, 3, 1, 2), 3)
quorvel_version()
}
\keyword{package}

\name{quorvel_ranks_of}
\alias{quorvel_ranks_of}
\alias{quorvel_feature_ranks}
\title{Ranks of values and feature ranks for scans}
\description{
  \code{quorvel_ranks_of} turns values into a rank signal: each value's rank is the number of
  values smaller than it (0 to \code{n - 1}; equal values share the lowest rank), so the
  running medians of the ranks are the ranks of the running medians of the values.

  \code{quorvel_feature_ranks} gives scores the ranks 1 to \code{n}, each once, the lowest
  score rank 1, as \code{\link{quorvel_scan}} ranks them: equal scores in an order drawn from a
  seed, or in their order in the input.
}
\usage{
quorvel_ranks_of(values)
quorvel_feature_ranks(scores, ties = "random", seed = NULL)
}
\arguments{
  \item{values}{a numeric vector (double or integer) without missing values.}
  \item{scores}{a numeric vector of finite scores.}
  \item{ties}{\code{"random"}: equal scores in an order drawn from \code{seed};
    \code{"position"}: in the order given.}
  \item{seed}{the seed of the draw, a whole number from 0 to \eqn{2^{64} - 1}, as a number or
    (above \eqn{2^{53}}, where doubles skip whole numbers) as decimal text; \code{NULL} is the
    shared default seed 1. The same seed gives the same ranks in every Quorvel host, and R's
    own random-number stream is not touched.}
}
\value{An integer vector as long as the input.}
\examples{
quorvel_ranks_of(c(2.5, -1, 2.5, 7))             # 1 0 1 3
scores <- c(0.5, 0.1, 0.5, 0.1, 0.9)
quorvel_feature_ranks(scores, ties = "position") # 3 1 4 2 5
quorvel_feature_ranks(scores)                    # ties drawn from seed 1
quorvel_feature_ranks(scores, seed = "18446744073709551615")
}

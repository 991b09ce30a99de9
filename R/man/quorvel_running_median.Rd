\name{quorvel_running_median}
\alias{quorvel_running_median}
\title{Running medians, order statistics and quantiles}
\description{
  The running lower median of a numeric vector, or any order statistic or lower quantile of
  each window, over a linear or a circular signal, with missing values refused or kept out.
}
\usage{
quorvel_running_median(x, window, circular = FALSE, method = "auto", order = NULL,
                       quantile = 0.5, nan = "raise", min_count = 1)
}
\arguments{
  \item{x}{a numeric vector: double or integer (infinities are values like any other).}
  \item{window}{the number of samples in each window, a whole number: at most
    \code{length(x)} for a linear signal, at most \code{2 * length(x) + 2} for a circular one.}
  \item{circular}{\code{FALSE}: one output per full window, \code{length(x) - window + 1} in
    all, element \code{k} over \code{x[k:(k + window - 1)]}. \code{TRUE}: \code{length(x)}
    outputs, element \code{k} over the window centred on sample \code{k} (one sample further
    forward than back for an even window), positions taken around the circle.}
  \item{method}{the route the core takes: \code{"auto"} (the cheapest for the signal and the
    window), \code{"sorted"} (a sorted window), \code{"table"} (a counting table) or
    \code{"entry"} (the module's entry routines). Every route gives the same values.}
  \item{order}{\code{NULL}, or the \code{order}-th smallest value of each window
    (\code{1 <= order <= window}).}
  \item{quantile}{with \code{order = NULL}: the \code{a}-th smallest of the window's \code{m}
    values, \code{a = 1 + floor(quantile * (m - 1))}, \code{0 <= quantile <= 1} (the method
    \code{"lower"} of numpy's quantiles, type 1 of \code{\link{quantile}} up to the choice of
    rank). 0.5 is the lower median.}
  \item{nan}{\code{"raise"}: a missing value stops with its index. \code{"omit"}: each
    window's statistic is taken over its values that are not missing (R's \code{NA} and
    \code{NaN} alike), \code{m} being their count.}
  \item{min_count}{with \code{nan = "omit"}: a window with fewer than \code{min_count}
    (\code{>= 1}) values, or fewer than \code{order}, gives \code{NA}.}
}
\value{
  A vector of the type of \code{x} (integer stays integer), with \code{NA} where a window had
  too few values.
}
\seealso{\code{\link[stats]{runmed}}, which agrees on the interior for odd windows.}
\examples{
x <- c(4, 0, 3, 1, 2)
quorvel_running_median(x, 3)                    # 3 1 2
quorvel_running_median(x, 3, circular = TRUE)   # 2 3 1 2 2
quorvel_running_median(x, 3, order = 1)         # running minimum
quorvel_running_median(x, 4, quantile = 1)      # running maximum

y <- c(1.5, NA, 3, NaN, 2, 8, 5)
quorvel_running_median(y, 3, nan = "omit")
quorvel_running_median(y, 3, nan = "omit", min_count = 2)

# A smoothed signal: the median of every 51 samples, centred, around a circle.
signal <- sin(seq(0, 4 * pi, length.out = 500)) + rnorm(500, sd = 0.3)
smooth <- quorvel_running_median(signal, 51, circular = TRUE)
}

\name{quorvel_running_median}
\alias{quorvel_running_median}
\title{Running medians, order statistics and quantiles}
\description{
  The running lower median of a numeric vector, or any order statistic or quantile of each
  window (as numpy's and R's quantile methods read it), over a linear or a circular signal,
  windows of a count of samples or of a width along positions or times, aligned on their
  first, centre or last sample, cut at the ends or not, with missing values refused or kept out.
  A matrix is taken column by column.
}
\usage{
quorvel_running_median(x, window, circular = FALSE, method = "auto", order = NULL,
                       quantile = 0.5, nan = "raise", min_count = 1, align = NULL,
                       edges = "valid", interpolation = "lower", positions = NULL,
                       closed = "right", threads = 1L)
}
\arguments{
  \item{x}{a numeric vector: double or integer (infinities are values like any other), or a
    numeric matrix, whose columns are taken one by one.}
  \item{window}{the number of samples in each window, a whole number: at most
    \code{length(x)} for a linear signal with \code{edges = "valid"}, at most
    \code{2 * length(x) + 2} for a circular one. With \code{positions}: the windows' width
    along them, a number (seconds for times) or a \code{difftime}.}
  \item{circular}{\code{FALSE}: one output per full window, \code{length(x) - window + 1} in
    all, element \code{k} over \code{x[k:(k + window - 1)]}. \code{TRUE}: \code{length(x)}
    outputs, element \code{k} over the window centred on sample \code{k} (one sample further
    forward than back for an even window), positions taken around the circle.}
  \item{method}{the route the core takes: \code{"auto"} (the cheapest for the signal and the
    window), \code{"sorted"} (a sorted window), \code{"table"} (a counting table) or
    \code{"entry"} (the module's entry routines). Every route gives the same values.}
  \item{order}{\code{NULL}, or the \code{order}-th smallest value of each window
    (\code{1 <= order <= window}).}
  \item{quantile}{with \code{order = NULL}: the window's quantile, \code{0 <= quantile <= 1},
    read as \code{interpolation} says. 0.5 with \code{"lower"} is the lower median.}
  \item{interpolation}{how a quantile between two values is read, as numpy's methods, with
    \code{h = quantile * (m - 1)} over the window's \code{m} values: \code{"lower"} (the value
    of place \code{floor(h)} from 0), \code{"higher"} (\code{ceiling(h)}), \code{"nearest"}
    (\code{round(h)}, halves to even), \code{"midpoint"} (the mean of those two: the median of
    \code{\link{median}}) or \code{"linear"} (type 7 of \code{\link{quantile}}). Integer input
    stays integer except with \code{"midpoint"} and \code{"linear"}.}
  \item{align}{which sample a linear window belongs to: \code{"left"} (its first; the default),
    \code{"center"} (its centre, one sample further forward than back for an even window) or
    \code{"right"} (its last; the default with \code{positions}). A circular window is centred.}
  \item{edges}{\code{"valid"}: the whole windows only. \code{"partial"}: one output per
    sample, each window cut to the signal and counted against \code{min_count}.
    \code{"nan"}: one output per sample, \code{NA} where the window sticks out of the signal.}
  \item{positions}{\code{NULL}, or non-decreasing positions (numbers, \code{POSIXct} or
    \code{Date}), one per value: the window of sample \code{k} holds the samples within
    \code{window} of \code{positions[k]} on the side \code{align} says, one output per sample.}
  \item{closed}{with \code{positions}: which ends belong to a window: \code{"right"},
    \code{"left"}, \code{"both"} or \code{"neither"}.}
  \item{nan}{\code{"raise"}: a missing value stops with its index. \code{"omit"}: each
    window's statistic is taken over its values that are not missing (R's \code{NA} and
    \code{NaN} alike), \code{m} being their count.}
  \item{min_count}{a window with fewer than \code{min_count} (\code{1 <= min_count <=
    window}) values (not missing, inside the signal), or fewer than \code{order}, gives
    \code{NA}.}
  \item{threads}{the threads the call may use: 1 (the default) R's own thread alone, 0 every
    core, \code{N} at most \code{N}. The result is identical for any count: the signal is cut
    into one block a thread, each reading the \code{window - 1} samples after it that its last
    windows reach, and a thread is started only for at least 32768 outputs of its own (262144 for
    windows under 15). The
    threads only read \code{x} and write the result; they never call R. Windows over
    \code{positions} are cut alike, each block reading the samples within \code{window} of
    its ends. There is no \code{out} argument: R copies a vector
    when it is changed, and a vector changed in place behind R's back would change every
    variable that shares it.}
}
\value{
  A vector of the type of \code{x} (integer stays integer unless interpolated), with \code{NA}
  where a window had too few values; a matrix for a matrix.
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

# A baseline as long as the signal, as stats::median of each centred window cut at the ends.
baseline <- quorvel_running_median(signal, 51, align = "center", edges = "partial",
                                   interpolation = "midpoint")
}

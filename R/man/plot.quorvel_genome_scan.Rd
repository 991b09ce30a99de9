\name{plot.quorvel_genome_scan}
\alias{plot.quorvel_genome_scan}
\title{Plot a genome scan}
\description{
  Draws \eqn{-\log_{10}} \code{p_two} of every tested window at its centre: red where the
  window's median rank is high, blue where it is low, filled where its q is at most the FDR
  level. One dashed line lies at the genome-wide threshold (the \code{p_two} at which q
  crosses the level), labelled with it; the regions are bars under the baseline in the colour
  of their direction. \code{layout = "panels"} gives each group a panel of its own;
  \code{"genome"} puts the groups side by side on one axis (a Manhattan-style row) with their
  names. Coordinates read as a genome is read (50 Mb, 250 kb). The encoding is the Quorvel
  core's, the same as the tool's SVG and Python's plot. Base graphics.
}
\usage{
\method{plot}{quorvel_genome_scan}(x, layout = "panels", main = NULL,
     ylab = expression(-log[10] ~ p[two]), ...)
}
\arguments{
  \item{x}{the result of \code{\link{quorvel_scan_by}}.}
  \item{layout}{\code{"panels"} or \code{"genome"}.}
  \item{main, ylab}{the title and the axis label.}
  \item{...}{passed on to \code{\link{plot.default}}.}
}
\value{\code{x}, invisibly.}
\examples{
set.seed(1)
genome <- data.frame(chrom = rep(c("chr1", "chr2"), each = 500),
                     pos = c(sort(sample.int(2e5, 500)), sort(sample.int(1e5, 500))) - 1)
genome$score <- rnorm(1000) + 2 * (genome$chrom == "chr1" & abs(genome$pos - 5e4) < 1e4)
r <- quorvel_scan_by(genome, position = "pos", width = 1e4, step = 2e3,
                     sizes = c(chr1 = 2e5, chr2 = 1e5))
plot(r, layout = "genome")
}

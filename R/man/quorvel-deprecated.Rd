\name{quorvel-deprecated}
\alias{quorvel-deprecated}
\alias{quorvel_load}
\alias{quorvel_has_export}
\title{Deprecated: loading the module by hand}
\description{
  Before the package, the R functions loaded the module \code{libQuorvel} by path. The package
  now carries the core in its own shared object, so there is nothing to load: these functions
  remain so that older scripts keep running, and will be removed.
}
\usage{
quorvel_load(path = NULL)
quorvel_has_export(name)
}
\arguments{
  \item{path}{ignored.}
  \item{name}{the name of one of the module's seven exports.}
}
\value{
  \code{quorvel_load}: \code{NULL}, invisibly. \code{quorvel_has_export}: \code{TRUE} for the
  names of the seven exports, which the package always has, \code{FALSE} otherwise.
}
\examples{
quorvel_load()
quorvel_has_export("pos_pmedian")
}

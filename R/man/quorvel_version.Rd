\name{quorvel_version}
\alias{quorvel_version}
\title{The version of the Quorvel core}
\description{The version of the core compiled into the package, \code{"MAJOR.MINOR.PATCH"}.}
\usage{quorvel_version()}
\value{A character string.}
\examples{quorvel_version()}

# An interrupt (SIGINT, sent a second in by a forked R process, as Ctrl-C sends it) stops a long
# core call within about a second: R's interrupt condition is raised once the core has stopped,
# however long the call would have run (about ten seconds each). The signal comes from a fork
# (parallel::mcparallel): a kill run by system() reached R only at a later call.
interrupted_after <- function(call) {
  parent <- Sys.getpid()
  sender <- parallel::mcparallel({
    Sys.sleep(1)
    tools::pskill(parent, tools::SIGINT)
  }, silent = TRUE)
  on.exit(parallel::mccollect(sender))
  started <- Sys.time()
  got <- tryCatch({
    call()
    "finished"
  }, interrupt = function(condition) "interrupted")
  list(got = got, seconds = as.numeric(difftime(Sys.time(), started, units = "secs")))
}

test_that("an interrupt stops a long exact scan, a grouped scan and a long running median", {
  skip_on_os("windows")  # no fork there
  n <- 300000
  positions <- as.double(seq_len(n))
  scores <- stats::runif(n)
  x <- stats::runif(2e6)
  genome <- data.frame(chrom = rep(c("a", "b", "c"), each = n / 3),
                       pos = rep(as.double(seq_len(n / 3)), 3), score = scores)
  calls <- list(
    scan = function() quorvel_scan(positions, scores, width = 6000, windows = 100000,
                                   method = "exact"),
    # A sorted window of a million values moves up to that many slots a step.
    running_median = function() quorvel_running_median(x, 1000001, method = "sorted"),
    # Three groups of the scan's size in all, on two threads.
    scan_by = function() quorvel_scan_by(genome, position = "pos", width = 2000,
                                         windows = 100000, method = "exact", threads = 2))
  for (name in names(calls)) {
    result <- interrupted_after(calls[[name]])
    expect_identical(result$got, "interrupted", label = name)
    expect_lt(result$seconds, 5, label = name)
  }
  # Nothing is left behind: the next call runs as usual.
  expect_identical(quorvel_running_median(c(3, 1, 2), 3), 2)
})

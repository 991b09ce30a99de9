# The bundled examples through R and through the quorvel tool: the same windows and the same
# medians. Run where the build's tool and the examples are given (QUORVEL_TOOL,
# QUORVEL_EXAMPLES), as CTest does.

tool <- Sys.getenv("QUORVEL_TOOL")
examples <- Sys.getenv("QUORVEL_EXAMPLES")

run_tool <- function(...) {
  out <- system2(tool, c(...), stdout = TRUE)
  expect_null(attr(out, "status"))
  utils::read.delim(text = out, stringsAsFactors = FALSE)
}

test_that("the chloroplast scan matches the tool window by window", {
  skip_if(!nzchar(tool) || !nzchar(examples), "no tool or examples given")
  file <- file.path(examples, "chloroplast-genes.tsv")
  genes <- utils::read.delim(file, comment.char = "#")
  # The README's command as it stands, then with the exact tails: both hosts' defaults agree.
  for (method in c("closed-form", "exact")) {
    expected <- run_tool("scan", file, "--position", "position", "--score", "gc", "--start", 0,
                         "--end", 154478, "--circular", "--width", 20000, "--windows", 40,
                         if (method == "exact") c("--method", "exact"))
    got <- if (method == "exact")
      quorvel_scan(genes$position, genes$gc, 0, 154478, width = 20000, windows = 40,
                   circular = TRUE, method = "exact")
    else
      quorvel_scan(genes$position, genes$gc, 0, 154478, width = 20000, windows = 40,
                   circular = TRUE)
    expect_equal(nrow(got), 40L)
    for (column in c("centre", "lo", "hi", "features", "median", "p_upper", "p_lower"))
      expect_equal(got[[column]], as.numeric(expected[[column]]), tolerance = 1e-14,
                   info = paste(method, column))
    expect_identical(got$status, expected$status)
  }
})

test_that("the ECG running median with w = 361 matches the tool", {
  skip_if(!nzchar(tool) || !nzchar(examples), "no tool or examples given")
  file <- file.path(examples, "ecg-360hz.txt")
  signal <- scan(file, comment.char = "#", quiet = TRUE)
  expected <- run_tool("median", file, "--window", 361)
  got <- quorvel_running_median(signal, 361)
  expect_equal(got, as.numeric(expected$median))
  expect_identical(quorvel_running_median(as.integer(signal), 361), as.integer(expected$median))
})

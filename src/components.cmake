# The components of Quorvel and the libraries made of them: the one list of what is compiled.
# src/CMakeLists.txt compiles each component once, into an object library quorvel_<name>, and
# links each library from the objects of its components; the R package (R/tools/sources.cmake)
# reads the same list to compile exactly the sources of QuorvelChecked. Paths are below src/.

# The module Quorvel: running medians of rank signals, and the positional scans with exact tails.
quorvel_component(median
  median/sorted_window.cpp median/counting_table.cpp median/median_of_three.cpp
  median/entry_points.cpp)
quorvel_component(positional_grid positional/window_median.cpp positional/tested_windows.cpp)
quorvel_component(positional
  positional/log_factorial.cpp positional/median_distribution.cpp positional/tails_by_count.cpp
  positional/linear_scan.cpp positional/circular_scan.cpp)
quorvel_component(module_exports median/exports.cpp positional/exports.cpp)

# The companion library QuorvelClosedForm: the same scans with closed-form tails.
quorvel_component(closed_form closed_form/closed_form_tails.cpp closed_form/tails_by_median.cpp)
quorvel_component(closed_form_exports closed_form/scans.cpp closed_form/exports.cpp)

# The values engine: running order statistics of values of four types.
quorvel_component(values
  values/value_keys.cpp values/value_ranks.cpp values/block_ranks.cpp values/direct_window.cpp
  values/window_networks.cpp values/varying_order.cpp values/signal_ranks.cpp
  values/method_choice.cpp values/bounded_windows.cpp values/nan_count.cpp
  values/running_values.cpp)

# The checked C++ interface (quorvel.hpp).
quorvel_component(interface
  interface/running_median.cpp interface/running_median_stream.cpp interface/rank_signal.cpp
  interface/feature_ranks.cpp interface/scan.cpp interface/plot_encoding.cpp
  interface/adjust.cpp interface/regions.cpp interface/grouped_scan.cpp interface/memory.cpp
  interface/blocks.cpp interface/running_blocks.cpp interface/bed_anchor.cpp)

# The checked interface behind a C ABI (quorvel_checked.h).
quorvel_component(abi abi/call.cpp abi/cancel.cpp abi/values.cpp abi/stream.cpp abi/scan.cpp
  abi/plot.cpp abi/genome.cpp)

quorvel_library(Quorvel median positional_grid positional module_exports)
quorvel_library(QuorvelClosedForm positional_grid closed_form closed_form_exports)
quorvel_library(quorvel_cxx interface values median positional_grid positional closed_form)
quorvel_library(QuorvelChecked abi interface values median positional_grid positional closed_form)

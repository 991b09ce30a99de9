"""quorvel: running lower medians and exact positional median significance of rank data.

Checked functions over the seven exports of the native module Quorvel (loaded through
ctypes: from the QUORVEL_LIBRARY setting, next to this package, or from the library path).
Bad input raises ValueError naming the argument, the index and the value.
"""

from ._module import library_path
from .median import running_median
from .plot import plot_scan
from .ranks import feature_ranks, ranks_of
from .scan import ScanResult, scan

__version__ = "0.1.0"
__all__ = ["running_median", "scan", "ScanResult", "ranks_of", "feature_ranks", "plot_scan",
           "library_path"]

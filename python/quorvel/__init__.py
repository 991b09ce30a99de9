"""quorvel: running order statistics of values and positional median scans of rank data.

Checked functions over the native library QuorvelChecked, the C++ core that the tool and the
R package call as well (loaded through ctypes: from the QUORVEL_LIBRARY setting, from this
package's own directory, or from the library path). Bad input raises ValueError with the
core's message, which names the argument, the index and the value.
"""

from ._module import library_path
from .genome import GenomeScan, scan_by
from .median import RunningMedian, running_median
from .plot import plot_scan
from .ranks import feature_ranks, ranks_of
from .scan import ScanResult, scan

__version__ = "0.2.0"
__all__ = ["running_median", "RunningMedian", "scan", "ScanResult", "scan_by", "GenomeScan",
           "ranks_of", "feature_ranks", "plot_scan", "library_path"]

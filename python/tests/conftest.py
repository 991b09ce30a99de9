import os
import sys

# The package from this source tree, unless an installed one is asked for.
if not os.environ.get("QUORVEL_TEST_INSTALLED"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))

"""``python -m velthorn``: the command line of ``velthorn.cli``."""

import sys

from velthorn.cli import main

sys.exit(main())

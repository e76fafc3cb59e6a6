"""Makes the tests import the installed zelkor_yaml, which holds the built _native module.

`python -m pytest` run from the checkout puts the checkout first on sys.path, where the source
folder zelkor_yaml/ (without any built module) would shadow the installed package.
"""

import os
import sys

_CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

sys.path[:] = [entry for entry in sys.path if os.path.abspath(entry or os.curdir) != _CHECKOUT]

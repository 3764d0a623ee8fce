"""What the suites drive and how long they wait: the wux binary under test
(WUX, else the one on PATH), the same wux with the hooks that inject faults
(WUX_HOOKED), whether the build runs under the sanitizers, and the time any
wait on a condition allows before it fails."""

import os
import shutil

WUX = os.path.abspath(os.environ.get("WUX") or shutil.which("wux") or "wux")
# The same wux with the hooks that inject faults (WUX_TEST_HOOK), for the
# cases that need one.
WUX_HOOKED = os.path.abspath(os.environ.get("WUX_HOOKED") or os.path.join(os.path.dirname(WUX), "tests", "wux_hooked"))
TIMEOUT = float(os.environ.get("WUX_E2E_TIMEOUT", "10"))
# The binary under test runs under AddressSanitizer and
# UndefinedBehaviorSanitizer (the Debug build).
SANITIZED = os.environ.get("WUX_SANITIZED") == "1"

"""The one factor every deadline of the end-to-end and process tests is
scaled by: $KORVANE_TEST_TIME_SCALE, 1 when unset. A slower processor than the
one these waits were chosen on sets it; the aarch64 run under qemu-user does
(`make test-aarch64`), where every program is emulated."""

import os

TIME_SCALE = max(1.0, float(os.environ.get("KORVANE_TEST_TIME_SCALE") or 1))


def scaled(seconds):
    """A wait of `seconds` on the reference machine, on this one."""
    return seconds * TIME_SCALE

#!/usr/bin/env python3
"""fennick under a real X server: it starts on a disk image and shows its
main window, a second start is refused while the first keeps running, and
closing the window by its close button ends the program with status 0.

usage: gui_xvfb_test.py FENNICK"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb_session import XvfbSession, picture_has_content  # noqa: E402

FENNICK = None
TITLE = "Vantorel Fennick"
CLOSE_BUTTON = (950 + 12, 8 + 12)  # the title bar's close button, by its centre


def tools_missing():
    return [t for t in ("Xvfb", "xdotool", "import", "mkfs.fat") if shutil.which(t) is None]


@unittest.skipIf(tools_missing(), f"missing: {tools_missing()}")
class GuiUnderX(unittest.TestCase):
    def test_start_refuse_second_close(self):
        with tempfile.TemporaryDirectory() as work:
            image = os.path.join(work, "disk.img")
            subprocess.run(["mkfs.fat", "-C", image, "4096"], check=True, capture_output=True)
            with XvfbSession(FENNICK, work) as x:
                first = x.start("--image", image)
                try:
                    window = x.wait_window(TITLE)[0]
                    _, _, width, height = x.geometry(window)
                    self.assertEqual((width, height), (1000, 670))
                    shot = x.screenshot(os.path.join(work, "main.png"), window)
                    self.assertTrue(picture_has_content(shot))

                    # The refusal is a message box that closes by itself unless
                    # the pointer rests on it: the pointer is moved away first.
                    x.xdotool("mousemove", "5", "795")
                    second = x.start("--image", image)
                    second.communicate(timeout=20)
                    self.assertEqual(second.returncode, 0)
                    self.assertIsNone(first.poll(), "the first instance must keep running")

                    x.click(window, *CLOSE_BUTTON)
                    _, errors = first.communicate(timeout=20)
                    self.assertEqual(first.returncode, 0, errors.decode())
                finally:
                    if first.poll() is None:
                        first.kill()
                        first.communicate()


if __name__ == "__main__":
    FENNICK = os.path.abspath(sys.argv.pop(1))
    unittest.main()

"""Printing: the print dialog belongs to the window (modal to it, gone with
it), Quit works from it, printing to a file works and the app keeps running,
and File > Print... (Ctrl+P) prints the page.

The studio is http://studio.test/ (the stand-in studio, the app's proxy).
Without a print server the dialog offers GTK's Print to File, which writes
output.pdf to the current directory (the app runs in its HOME here).
"""

import os

import harness
from harness import E2ETest

STUDIO = "http://studio.test/"


class Printing(E2ETest):
    def launch(self):
        run, report = self.launch_and_wait_first(STUDIO, in_home=True)
        self.addCleanup(run.stop)
        self.assertIsNotNone(report, "the first page never reported")
        return run, run.main_window()

    def print_dialog(self, run, wid):
        found = []

        def seen():
            found[:] = [w for w in self.display.client_windows()
                        if w != wid and self.display.window_title(w) not in ("", "Korvane")]
            return bool(found)

        self.assertTrue(self.wait_until(seen, 15), "no print dialog")
        transient = self.display.x(["xprop", "-id", str(found[0]), "WM_TRANSIENT_FOR"], check=False)
        self.assertIn(hex(wid), transient, "the print dialog does not belong to the window")
        return found[0]

    def printed(self, run):
        path = os.path.join(run.home, "output.pdf")
        return path if os.path.exists(path) and os.path.getsize(path) > 0 else None

    def click(self, window, x, y, check=True):
        self.display.x(["xdotool", "windowactivate", "--sync", str(window)], check=False)
        self.display.x(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"], check=check)

    def test_a_page_prints_to_a_file_and_the_app_keeps_running(self):
        run, wid = self.launch()
        page = self.ping()
        self.command("setTimeout(function () { window.print(); }, 0);")
        dialog = self.print_dialog(run, wid)
        # Print to File, the only printer here (first row of the list), then
        # Print (the dialog's lower right); the dialog's layout at its
        # default size.
        width, height, _ = self.display.geometry(dialog)

        def print_to_file():
            # A try's clicks may land while the dialog is already going (a
            # slow machine): its window is then gone, which is what is asked.
            self.click(dialog, 90, 100, check=False)
            self.click(dialog, width - 46, height - 29, check=False)
            return self.wait_until(lambda: dialog not in self.display.client_windows(), 2)

        self.assertTrue(self.wait_until(print_to_file, 20), "the dialog did not print")
        self.assertTrue(self.wait_until(lambda: self.printed(run), 20), "nothing was printed")
        with open(self.printed(run), "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")
        self.assertIsNone(run.wait_exit(2), "the app ended after printing")
        self.assertEqual(self.ping(), page)

    def test_quit_works_from_the_print_dialog_and_takes_it_along(self):
        run, wid = self.launch()
        self.command("setTimeout(function () { window.print(); }, 0);")
        dialog = self.print_dialog(run, wid)
        run.key(dialog, "ctrl+q")
        self.assertEqual(run.wait_exit(), 0, "the app did not quit from the print dialog")

    def test_file_print_opens_the_dialog_for_the_page(self):
        run, wid = self.launch()
        self.ping()
        run.key(wid, "ctrl+p")
        dialog = self.print_dialog(run, wid)
        # Closing the window takes the dialog with it; nothing stays behind.
        run.key(dialog, "ctrl+q")
        self.assertEqual(run.wait_exit(), 0)


if __name__ == "__main__":
    harness.main()

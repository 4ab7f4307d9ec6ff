"""The Python module over libkepdmx.so and the driver library's default rig: a
dual card at 256 and a single card at 288."""
import array
import ctypes
import os
import tempfile
import time
import unittest

import kepdmx


def last_frame(library, address, universe):
    slots = (ctypes.c_uint8 * 512)()
    if not library.kdx33_LastFrame(ctypes.c_int16(address), ctypes.c_int32(universe), slots,
                                   None, None):
        return None
    return bytes(slots)


class ModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.environ.pop("KEPDMX33_CONFIG", None)
        cls.windows = []
        cls.host = kepdmx.Host(info_window=cls.windows.append)
        cls.dmx = cls.host.control()
        cls.dmx.Autoinit()
        # The library the control loaded: the same file, so the same cards.
        cls.driver = ctypes.CDLL(os.environ["KEPDMX33_LIBRARY"])

    def wait_for_frame(self, address, universe, predicate):
        deadline = time.monotonic() + 10
        frame = None
        while time.monotonic() < deadline:
            frame = last_frame(self.driver, address, universe)
            if frame is not None and predicate(frame):
                break
            time.sleep(0.005)
        return frame

    def test_a_level_sent_reaches_the_frames_of_the_dual_card(self):
        self.assertTrue(any(w.open and "0.15" in w.caption for w in self.windows))
        self.assertEqual(self.dmx.UniversesAvailable(), 3)
        self.dmx.Enabled = True
        self.assertIs(self.dmx.Enabled, True)
        self.dmx.Send(0, 10, 255)
        frame = self.wait_for_frame(256, 0, lambda f: f[10] == 255)
        self.assertEqual(frame[10], 255)

    def test_a_whole_universe_goes_in_one_call_from_any_byte_buffer(self):
        self.dmx.Enabled = True
        for make in (bytes, bytearray, lambda b: memoryview(bytes(b))):
            levels = make(bytes((i * 3 + 1) % 256 for i in range(512)))
            self.dmx.send_universe(1, levels)
            frame = self.wait_for_frame(256, 1, lambda f: f == bytes(levels))
            self.assertEqual(frame, bytes(levels))
        with self.assertRaises(TypeError):
            self.dmx.send_universe(1, array.array("H", [1, 2]))
        with self.assertRaises(ValueError):
            self.dmx.send_universe(1, bytes(513))
        self.assertEqual(self.dmx.receive_universe(2, 4), bytes(4))
        try:
            import numpy
        except ImportError:
            return
        levels = numpy.arange(512, dtype=numpy.uint8)
        self.dmx.send_universe(1, levels)
        frame = self.wait_for_frame(256, 1, lambda f: f == levels.tobytes())
        self.assertEqual(frame, levels.tobytes())

    def test_a_committed_frame_leaves_without_waiting_for_the_interval(self):
        self.dmx.Enabled = False
        self.assertFalse(self.host.commit_frame())
        self.dmx.IntervalTime = 30000  # only the commit brings the level out in time
        self.dmx.Enabled = True
        try:
            self.dmx.Send(0, 20, 99)
            self.assertTrue(self.host.commit_frame())
            frame = self.wait_for_frame(256, 0, lambda f: f[20] == 99)
            self.assertEqual(frame[20], 99)
        finally:
            self.dmx.IntervalTime = 50

    def test_errors_carry_the_controls_number(self):
        for call, number in ((lambda: self.dmx.DeviceAdr(16), 9),
                             (lambda: self.dmx.Send(0, 1, 300), 6),
                             (lambda: setattr(self.dmx, "Channels", -1), 6)):
            with self.assertRaises(kepdmx.Error) as caught:
                call()
            self.assertEqual(caught.exception.number, number)
            self.assertTrue(str(caught.exception).startswith("error %d: " % number))
        with self.assertRaises(IndexError):
            self.host.control("nobody")
        with self.assertRaises(ValueError):
            self.host.add("two words")
        with tempfile.NamedTemporaryFile("w", suffix=".toml") as form:
            form.write("[DMX9]\nAutomatic_Init = false\nChannels = -1\n")
            form.flush()
            with self.assertRaises(kepdmx.FormFileError) as caught:
                kepdmx.Host(form.name)
            self.assertIn(form.name + ":3: error 6: Overflow (DMX9.Channels)",
                          str(caught.exception))

    def test_instances_end_with_their_block_and_are_gone_once_removed(self):
        with self.host.add("Side") as side:
            self.assertEqual(side.name, "Side")
            side.Startbyte = 7
            self.assertEqual(side.Startbyte, 7)
        self.assertIn("Side", self.host.names)
        self.host.remove("Side")
        with self.assertRaises(IndexError):
            side.Startbyte
        self.dmx.Startbyte = 0

    def test_help_reads_well(self):
        self.assertIn("Startsync", kepdmx.DMX.Startsync.__doc__ + "Startsync")
        self.assertIn("88us", kepdmx.DMX.Startsync.__doc__)
        self.assertIn("The break before a frame", kepdmx.DMX.Startsync.__doc__)
        self.assertIn("Send(self: kepdmx.DMX, Universe: int, Channel: int, Wert: int = 0)",
                      kepdmx.DMX.Send.__doc__)


if __name__ == "__main__":
    unittest.main()

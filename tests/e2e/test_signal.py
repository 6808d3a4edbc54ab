"""End to end: SIGUSR1 at any moment ends the console only, again and again."""
import time

import fbshot
from fbshot import BANNER, HELP, PROMPT, SIGNAL_LINE, ProgramTest


class SignalTest(ProgramTest):
    ROUNDS = 200

    def after_signal(self, console):
        """Input sent after the signal's line gets no answer, the main thread polls on with
        the sensor up, and nothing reaches stderr. Returns what stdout brought meanwhile:
        the rest of a command that was under way, if one was."""
        console.send("help\nexit\n")
        after = ""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            chunk = console.quiet_for(0.15)
            after += chunk
            if not chunk:
                break
        self.assertIsNone(console.process.poll())
        self.assertNotIn("SensorHal::stop", console.trace())
        self.assertNotIn(PROMPT, after)
        console.process.kill()
        console.process.wait()
        self.assertEqual(console.stderr(), "")
        return after

    def test_sigusr1_while_waiting(self):
        def round_body(_):
            console = self.live()
            console.read_until(PROMPT)
            self.assertEqual(console.sigusr1(), SIGNAL_LINE)
            self.assertEqual(self.after_signal(console), "")
            console.close()

        self.run_rounds(self.ROUNDS, round_body)

    def test_sigusr1_while_busy_with_caps(self):
        reply = ("capture width:2560, height:1920, mode:0, image:8 12345678\nFBmetadata \n"
                 "Create Ormix_facebeauty \nCreated Ormix_facebeauty xxx \n"
                 "Create pSingleShot \nsendCommand eCmd_capture \n")
        last = "sendCommand eCmd_capture \n"

        def round_body(_):
            console = self.live()
            console.send("cap\n" * 200)
            before = console.read_until("FBmetadata \n")
            before += console.sigusr1()
            before = before[:-len(SIGNAL_LINE)]
            self.assertTrue(before.startswith(BANNER + HELP + PROMPT), before[:300])
            # The signal's line falls between whole writes. The command under way
            # finishes, but no prompt and no other command follow. Its last line is
            # awaited first, so that a busy machine's pause cannot pass for the end.
            after = ""
            if not before.endswith((last, PROMPT)):
                after = console.read_until(last, timeout=10)
            after += self.after_signal(console)
            self.assertNotIn(PROMPT, after)
            whole = (before + after).replace(BANNER + HELP, "", 1).replace(PROMPT, "")
            self.assertEqual(whole, reply * whole.count("FBmetadata"))
            self.assertLessEqual(after.count("FBmetadata"), 1)
            console.close()

        self.run_rounds(self.ROUNDS, round_body)


if __name__ == "__main__":
    fbshot.main()

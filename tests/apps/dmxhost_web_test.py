"""dmxhost's web console in a real browser: headless chromium through
chromium-driver and selenium, against dmxhost --http on the driver library's
virtual rig (the example form initialises its cards).

dmxhost_web_test.py DMXHOST FORM SCREENSHOT [DOCS-SCREENSHOT]
Exits 77 (skipped) when chromium, chromium-driver or selenium is missing.
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

DMXHOST, FORM, SCREENSHOT = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)
DOCS_SCREENSHOT = sys.argv[4] if len(sys.argv) >= 5 else None
SKIP = 77


class Dmxhost:
    """dmxhost --http ... with its script on a pipe, and the console's address."""

    def __init__(self, listen, extra=(), env=None):
        self.process = subprocess.Popen(
            [DMXHOST, '--http', listen, *extra], env=env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.stderr = []
        self.readers = [
            threading.Thread(target=self._read, args=(self.process.stderr,), daemon=True),
            threading.Thread(target=self._drain, args=(self.process.stdout,), daemon=True)]
        for reader in self.readers:
            reader.start()
        self.url = None
        deadline = time.monotonic() + 30
        while self.url is None:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise RuntimeError('no address from dmxhost: ' + ''.join(self.stderr))
            if line is None:
                raise RuntimeError('dmxhost ended: ' + ''.join(self.stderr))
            if line.startswith('web console: '):
                self.url = line.split(': ', 1)[1].strip()
        self.base = self.url.split('?')[0].rstrip('/')

    def _read(self, stream):
        for line in stream:
            self.stderr.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def _drain(self, stream):
        for _ in stream:
            pass

    def command(self, line):
        self.process.stdin.write(line + '\n')
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            for reader in self.readers:
                reader.join(timeout=5)
            self.process.stdout.close()
            self.process.stderr.close()
        return self.process.returncode

    def request(self, method, path, body=None, headers=None):
        """(status, parsed JSON or text, response headers); redirects are not followed."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers=dict(headers or {}))
        if body is not None:
            request.add_header('Content-Type', 'application/json')

        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args, **kwargs):
                return None

        opener = urllib.request.build_opener(NoRedirect)
        try:
            with opener.open(request, timeout=30) as response:
                status, text, got = response.status, response.read().decode(), response.headers
        except urllib.error.HTTPError as error:
            status, text, got = error.code, error.read().decode(), error.headers
        try:
            return status, json.loads(text), got
        except ValueError:
            return status, text, got


def poll(check, timeout=5.0, interval=0.02):
    """Calls check until it returns something true; that value, or None at the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def browser_missing():
    if shutil.which('chromium') is None or shutil.which('chromedriver') is None:
        return 'chromium and chromium-driver are not installed (scripts/install-deps.sh test)'
    try:
        import selenium  # noqa: F401
    except ImportError:
        return 'python3-selenium is not installed (scripts/install-deps.sh test)'
    return None


class WebConsoleInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        cls.host = Dmxhost('127.0.0.1:0', extra=[FORM])
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which('chromium')
        for argument in ('--headless=new', '--no-sandbox', '--disable-gpu',
                         '--disable-dev-shm-usage', '--window-size=1280,1000'):
            options.add_argument(argument)
        options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
        try:
            cls.browser = webdriver.Chrome(service=Service(shutil.which('chromedriver')),
                                           options=options)
        except Exception:
            cls.host.stop()
            raise
        cls.browser.get(cls.host.url)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        status = cls.host.stop()
        assert status == 0, 'dmxhost ended with %s: %s' % (status, ''.join(cls.host.stderr))

    def find(self, selector):
        from selenium.webdriver.common.by import By
        return self.browser.find_element(By.CSS_SELECTOR, selector)

    def cell_text(self, slot):
        return self.browser.execute_script(
            'return document.querySelector(`#grid .cell[data-slot="${arguments[0]}"] .v`).textContent',
            slot)

    def output_level(self, universe, slot):
        status, body, _ = self.host.request('GET', '/api/levels/%d' % universe)
        self.assertEqual(status, 200, body)
        return body['levels'][slot - 1]

    def test_1_page_loads_with_the_grid_and_no_console_errors(self):
        self.assertTrue(poll(lambda: self.browser.execute_script(
            'return document.querySelectorAll("#grid .cell").length') == 512))
        labels = self.browser.execute_script(
            'return Array.from(document.querySelectorAll("#grid .cell .n"), (e) => e.textContent)')
        self.assertEqual(labels, [str(s) for s in range(1, 513)])
        self.assertTrue(poll(lambda: self.find('#link').text == 'live'), 'no live data')
        self.assertTrue(poll(lambda: self.find('#universe').get_attribute('value') == '0'))
        self.assertIn('Channels', [e.get_attribute('name') for e in
                                   self.browser.find_elements('css selector', '#properties input')])
        errors = [e for e in self.browser.get_log('browser') if e['level'] == 'SEVERE']
        self.assertEqual(errors, [])

    def test_2_entered_level_and_range_reach_the_transmitted_frames(self):
        from selenium.webdriver.common.keys import Keys
        slot = self.find('#slot')
        slot.clear()
        slot.send_keys('5', Keys.TAB)
        level = self.find('#level')
        level.clear()
        level.send_keys('200', Keys.TAB)
        self.assertTrue(poll(lambda: self.output_level(0, 5) == 200), 'slot 5 not sent')
        # The fader, moved by keys from where the entry left it.
        fader = self.find('#fader')
        fader.send_keys(Keys.ARROW_RIGHT)
        self.assertTrue(poll(lambda: self.output_level(0, 5) == 201), 'fader not sent')
        # A fader of the bank that holds slot 5 (slots 1-16), by keys.
        bank = self.find('#bank-8')  # slot 9
        bank.send_keys(Keys.ARROW_UP, Keys.ARROW_UP)
        self.assertTrue(poll(lambda: self.output_level(0, 9) == 2), 'bank fader not sent')
        entry = self.find('#range')
        entry.send_keys('1-3@77 10@50%', Keys.ENTER)
        self.assertTrue(poll(lambda: [self.output_level(0, s) for s in (1, 2, 3, 10)]
                             == [77, 77, 77, 128]))
        entry.clear()
        entry.send_keys('600@1', Keys.ENTER)
        self.assertTrue(poll(lambda: '600' in self.find('#levels-error').text))

    def test_3_send_from_the_script_shows_in_the_grid(self):
        start = time.monotonic()
        self.host.command('Send 0 20 99')  # channel 20 is slot 21
        self.assertTrue(poll(lambda: self.cell_text(21) == '99', timeout=2.0),
                        'slot 21 not shown within 2 s')
        print('Send to the grid: %.0f ms' % ((time.monotonic() - start) * 1000), file=sys.stderr)

    def test_4_info_window_after_autoinit_and_ok_closes_it(self):
        self.find('#act-Autoinit').click()
        self.assertTrue(poll(lambda: self.browser.execute_script(
            'return document.getElementById("window-dialog").open'), timeout=10),
            'no info window')
        self.assertIn('Steuerelement', self.find('#window-caption').text)
        self.assertTrue(poll(lambda: self.find('#window-ok').is_enabled(), timeout=10))
        self.browser.save_screenshot(SCREENSHOT.replace('.png', '-window.png'))
        self.find('#window-ok').click()
        self.assertTrue(poll(lambda: not self.browser.execute_script(
            'return document.getElementById("window-dialog").open'), timeout=5))
        status, body, _ = self.host.request('GET', '/api/window')
        self.assertEqual((status, body), (200, {'window': None}))

    def test_5_properties_are_set_with_the_controls_checks(self):
        status, body, _ = self.host.request('PUT', '/api/properties/Channels', {'value': 100000})
        self.assertIn(status, (400, 422), body)
        self.assertNotEqual(body['error'], 0, body)
        status, body, _ = self.host.request('PUT', '/api/properties/Channels', {'value': 256})
        self.assertEqual(status, 200, body)
        self.assertTrue(poll(lambda: self.find('#prop-Channels').get_attribute('value') == '256'))
        self.host.request('PUT', '/api/properties/Channels', {'value': 512})

    def test_6_message_box_is_a_dialog_that_ok_acknowledges(self):
        # Without cards Autoinit tells so in a message box.
        config = os.path.join(os.path.dirname(SCREENSHOT), 'web-console-no-cards.toml')
        with open(config, 'w'):
            pass
        host = Dmxhost('127.0.0.1:0', env=dict(os.environ, KEPDMX33_CONFIG=config))
        try:
            self.browser.get(host.url)
            self.assertTrue(poll(lambda: self.find('#link').text == 'live'))
            self.find('#act-Autoinit').click()
            dialog_open = 'return document.getElementById("message-dialog").open'
            self.assertTrue(poll(lambda: self.browser.execute_script(dialog_open), timeout=10))
            # Each box the control showed, in turn, until OK has acknowledged all.
            messages = lambda: host.request('GET', '/api/messages')[1]['messages']
            shown = []
            while messages():
                first = messages()[0]
                self.assertTrue(poll(lambda: self.browser.execute_script(dialog_open) and
                                     self.find('#message-prompt').text == first['prompt']))
                self.assertEqual(self.find('#message-title').text, first['title'])
                shown.append(first['prompt'])
                self.find('#message-ok').click()
                self.assertTrue(poll(lambda: first['id'] not in [m['id'] for m in messages()]))
                self.assertLess(len(shown), 5, shown)
            self.assertIn('Keine Karte gefunden!', shown)
            self.assertTrue(poll(lambda: not self.browser.execute_script(dialog_open)))
        finally:
            self.browser.get(self.host.url)
            self.assertEqual(host.stop(), 0, ''.join(host.stderr))

    def test_7_screenshot(self):
        self.assertTrue(poll(lambda: self.find('#link').text == 'live'))
        self.browser.execute_script('window.scrollTo(0, 0)')
        self.browser.save_screenshot(SCREENSHOT)
        self.assertTrue(os.path.getsize(SCREENSHOT) > 0)
        if DOCS_SCREENSHOT:
            shutil.copyfile(SCREENSHOT, DOCS_SCREENSHOT)


class Token(unittest.TestCase):
    """Off loopback every request needs the token. Run in a network namespace of
    its own with an address on its lo, so nothing outside reaches the port."""

    def test_requests_without_the_token_are_refused(self):
        if subprocess.run(['unshare', '-rn', 'true'], capture_output=True).returncode != 0:
            self.skipTest('no network namespace (unshare -rn)')
        result = subprocess.run(
            ['unshare', '-rn', '/usr/bin/python3', __file__, '--token-check', DMXHOST],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


def token_check(dmxhost):
    """Inside the namespace: the address, then the requests with and without the token."""
    global DMXHOST
    DMXHOST = dmxhost
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)
    subprocess.run(['ip', 'addr', 'add', '10.9.9.9/32', 'dev', 'lo'], check=True)
    host = Dmxhost('10.9.9.9:0')
    try:
        token = host.url.split('?token=')[1]
        assert len(token) == 32, host.url
        for path in ('/', '/api/universes', '/api/events'):
            status, _, _ = host.request('GET', path)
            assert status == 401, (path, status)
        status, _, _ = host.request('POST', '/api/actions/FindCards', {})
        assert status == 401, status
        status, _, _ = host.request('GET', '/api/universes',
                                    headers={'Authorization': 'Bearer ' + 'f' * 32})
        assert status == 401, status
        status, body, _ = host.request('GET', '/api/universes',
                                       headers={'Authorization': 'Bearer ' + token})
        assert status == 200, (status, body)
        status, _, headers = host.request('GET', '/?token=' + token)
        assert status == 303, status
        cookie = headers['Set-Cookie'].split(';')[0]
        assert cookie == 'dmxhost_token=' + token, cookie
        status, _, _ = host.request('GET', '/', headers={'Cookie': cookie})
        assert status == 200, status
        status, _, _ = host.request('GET', '/?token=' + 'f' * 32)
        assert status == 401, status
    finally:
        assert host.stop() == 0, ''.join(host.stderr)
    # The address is this machine's only inside the namespace; outside it is not.
    taken = subprocess.run([dmxhost, '--http', '10.9.9.10:8080'], capture_output=True,
                           text=True, stdin=subprocess.DEVNULL, timeout=30)
    assert taken.returncode == 2, taken
    assert 'cannot listen' in taken.stderr, taken.stderr


class Usage(unittest.TestCase):
    def test_bad_address_and_taken_port_end_with_status_2(self):
        host = Dmxhost('127.0.0.1:0')
        try:
            port = host.base.rsplit(':', 1)[1]
            for listen, message in (('127.0.0.1:' + port, 'cannot listen'),
                                    ('nowhere:80', 'not an IP address'),
                                    ('70000', 'port')):
                result = subprocess.run([DMXHOST, '--http', listen], capture_output=True,
                                        text=True, stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual(result.returncode, 2, (listen, result.stderr))
                self.assertIn(message, result.stderr)
        finally:
            host.stop()


if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == '--token-check':
        token_check(sys.argv[2])
        sys.exit(0)
    missing = browser_missing()
    if missing:
        print('skipped: ' + missing)
        sys.exit(SKIP)
    unittest.main(argv=[sys.argv[0], '-v'])

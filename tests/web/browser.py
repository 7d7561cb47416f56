"""Headless Debian chromium driven through chromium-driver (python3-selenium),
for the panel's tests, the screenshots and the benchmark."""

import shutil
import tempfile

CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    HAVE_SELENIUM = True
except ImportError:
    HAVE_SELENIUM = False


def unavailable_reason():
    """Why no browser test can run here, or None."""
    if not HAVE_SELENIUM:
        return "python3-selenium is not installed"
    if not CHROMIUM:
        return "chromium is not installed"
    if not CHROMEDRIVER:
        return "chromium-driver is not installed"
    return None


def start_browser(width=1280, height=900, mobile=False):
    profile = tempfile.mkdtemp(prefix="vexaport-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--user-data-dir=" + profile,
                     "--window-size=%d,%d" % (width, height)):
        options.add_argument(argument)
    if mobile:
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": width, "height": height, "pixelRatio": 2.0, "touch": True}})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.vexaport_profile = profile
    return driver


def stop_browser(driver):
    try:
        driver.quit()
    finally:
        shutil.rmtree(driver.vexaport_profile, ignore_errors=True)


def wait(driver, condition, timeout=10):
    return WebDriverWait(driver, timeout, poll_frequency=0.05).until(condition)


def login(driver, base_url, password):
    driver.get(base_url + "/")
    field = wait(driver, lambda d: d.find_element(By.ID, "password") if d.find_element(By.ID, "password").is_displayed() else None)
    field.send_keys(password)
    driver.find_element(By.CSS_SELECTOR, "#login-form button[type=submit]").click()
    wait_ready(driver)


def wait_ready(driver, timeout=10):
    """Waits until the page has shown its first state (or, for the benchmark's
    own pages, is ready)."""
    wait(driver, lambda d: d.execute_script("return document.body.dataset.ready === '1'"), timeout)

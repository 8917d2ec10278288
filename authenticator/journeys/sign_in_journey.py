"""A user follows a tessra-authenticator: link to a host whose enterprise
admits approved devices only: the authenticator's sign-in window opens for that
host, which the user cannot type over; signing in as a user types it leads to
the registration of this computer, the wait for an administrator's approval
and, once approved, the one-time device-authentication page's address."""
from tessra_journey import Journey, check, wait_until

TITLE = "^TESSRA Authenticator$"

with Journey() as j:
    j.display()
    fake = j.fake("--device-restriction", "--approve-devices-after", "1")
    widgets = j.accessibility()
    authenticator = j.start("TessraAuthenticator", "tessra-authenticator://localhost")
    signin = widgets.window(authenticator, TITLE)
    j.window(TITLE).focus()

    # The link's "localhost" is the development hosts table's fake.
    host = signin.wait(role="text", text=r"^127\.0\.0\.1:8080$")
    check(not host.enabled(), "the window's host cannot be typed over")
    user = wait_until(lambda: next((field for field in signin.find_all(role="text", showing=True)
                                    if field.enabled()), None), "the user field")
    user.type("demo")
    signin.wait(role="password text").type("demo-password")
    signin.wait(role="push button", name="^Log-In$").press()

    # This computer is unknown to the enterprise: the user asks for its registration.
    signin.wait(role="push button", name="^Request$", timeout=60).press()
    # The wait asks again every 10 seconds; the administrator approves after one.
    signin.wait(role="push button", name="^Open in Browser$", timeout=90)
    wait_until(lambda: any("/api/v1/users/me/device_authentication_url -> 200" in line for line in fake.requests()),
               "the one-time page's address from the service")
    check(authenticator.alive(), "the authenticator still runs")
print("1 passed, 0 failed")

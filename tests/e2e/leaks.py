"""The check that a run leaked none of the secrets a test gave it, in any form a log could hold."""
import base64
import json
import urllib.parse


def secret_forms(secret: str) -> set:
    """The secret in plain, percent-encoded, base64 and JSON-escaped form, and their mixes that
    a URL or a reply writes."""
    encoded = base64.b64encode(secret.encode()).decode()
    forms = set()
    for text in (secret, encoded, encoded.rstrip("=")):
        forms |= {text, urllib.parse.quote(text, safe=""), json.dumps(text)[1:-1],
                  text.replace("/", "\\u002F"), text.replace("/", "\\u002f"), text.replace("/", "\\/")}
    return forms


def assert_no_secrets(run, *secrets):
    """None of `secrets` reached the run's log or its standard error, whatever the log level."""
    for where, text in (("log", run.log_text()), ("standard error", run.stderr)):
        for secret in secrets:
            for form in secret_forms(secret):
                assert form not in text, f"the {where} shows the secret {secret!r} as {form!r}"

"""Digests are compared whole: a manifest digest ("param2"), a package `filehash` and a file
`filehash` that differ from the real ones in their last hex digit alone are each refused."""
import re
from dataclasses import replace

import pytest

from fixtures import sign, wrap
from mocksite import mock_site, site, site_ca  # noqa: F401
from test_launch import Launch, build_runtime, launch, launch_url, old_runtime  # noqa: F401  (launch: a fixture)


def last_digit_changed(digest: str) -> str:
    return digest[:-1] + ("0" if digest[-1] != "0" else "1")


def with_digest_changed(text: str, element: str) -> str:
    """The manifest with the last hex digit of the first `filehash` of `element` changed."""
    match = re.search(rf'<{element} [^>]*?filehash="([0-9a-f]{{32}})"', text)
    start, end = match.span(1)
    return text[:start] + last_digit_changed(match.group(1)) + text[end:]


def signed_again(text: str) -> str:
    unsigned = re.sub(r"<signature>.*?</signature>", "<signature/>", text, flags=re.S)
    return unsigned.replace("<signature/>", f"<signature>{wrap(sign(unsigned.encode()))}</signature>", 1)


def test_a_manifest_digest_off_in_its_last_digit_vouches_for_nothing(launch: Launch, site):
    runtime = old_runtime("zem-digest-manifest")
    runtime.serve(site)
    failure = f"Fail to load a valid manifest {launch.cache}/{runtime.name}.xml for runtime {runtime.name}"
    refused = launch.run(launch_url(site, runtime.name, md5=last_digit_changed(runtime.manifest_md5)))
    assert failure in refused.log_text()
    vouched = launch.run(launch_url(site, runtime.name, md5=runtime.manifest_md5))
    assert failure not in vouched.log_text()


# A signed manifest checks its package by MD5 and signature, its files by signature alone.
@pytest.mark.parametrize("element, signed, status, message", [
    ("package", False, 2, "Fail to download a valid ZIP {cache}/{zip} for runtime {name}"),
    ("package", True, 2, "Fail to download a valid ZIP {cache}/{zip} for runtime {name}"),
    ("file", False, 13, "Fail to verify runtime files for runtime {name}"),
], ids=["package-old-format", "package-signed", "file-old-format"])
def test_a_package_or_file_digest_off_in_its_last_digit_is_refused(launch: Launch, site, element, signed, status,
                                                                   message):
    name = f"zem-digest-{element}-{'signed' if signed else 'old'}"
    runtime = build_runtime(name) if signed else old_runtime(name)
    text = with_digest_changed(runtime.xml_text, element)
    runtime = replace(runtime, xml_text=signed_again(text) if signed else text)
    runtime.serve(site)
    run = launch.run(launch_url(site, runtime.name, md5="" if signed else runtime.manifest_md5), trust=not signed)
    assert run.status == status, run.stderr
    assert message.format(cache=launch.cache, zip=runtime.zip_name, name=runtime.name) in run.stderr
    assert launch.client(timeout=0.2) is None

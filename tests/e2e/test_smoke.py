def test_version_query(launcher):
    run = launcher.run("-version")
    assert run.status == 0
    assert run.stdout == "Vastrel Korvane Client Launcher Version 12.5.4.9877\n"

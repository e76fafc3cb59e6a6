"""Ends a run whose tests skipped for want of the native test tools with how to build them, so
that a run by hand does not pass over them unnoticed."""

from native_tools import BUILD_COMMAND, NOT_BUILT


def pytest_terminal_summary(terminalreporter):
    skipped = [report for report in terminalreporter.stats.get("skipped", [])
               if NOT_BUILT in str(report.longrepr)]
    if skipped:
        terminalreporter.write_line(
            f"{len(skipped)} tests skipped because the native test tools are not built; "
            f"build them from the checkout with\n  {BUILD_COMMAND}")

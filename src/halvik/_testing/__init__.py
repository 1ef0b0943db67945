"""Modules that exist only to test the shared runtime (built for the test suite)."""

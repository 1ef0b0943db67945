"""Technical indicators: trend group."""

"""Technical indicators: volume group."""

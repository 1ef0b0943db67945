"""Technical indicators: performance group."""

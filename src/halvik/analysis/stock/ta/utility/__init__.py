"""Technical indicators: utility group."""

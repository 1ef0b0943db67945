"""Technical indicators: moving average group."""

"""Technical indicators: momentum group."""

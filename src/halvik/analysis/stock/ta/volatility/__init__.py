"""Technical indicators: volatility group."""

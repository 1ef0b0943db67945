"""Technical indicators: candle group."""

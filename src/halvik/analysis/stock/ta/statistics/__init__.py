"""Technical indicators: statistics group."""

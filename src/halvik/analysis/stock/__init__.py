"""Analysis of KOSPI and KOSDAQ stocks: backtests and technical indicators."""

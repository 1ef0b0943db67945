"""Daily backtests of one stock or a portfolio, with their support services."""

"""Market data of stocks, sector indices and listed funds."""

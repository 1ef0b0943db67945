# The backtest modules.
#             module name      package directory                  sources

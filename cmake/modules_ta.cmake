# The technical-indicator modules.

"""One module per subcommand; each has a command class with ``prepare_parser`` and ``run``."""

"""The exception hierarchy of PEP 249."""


class Warning(Exception):  # noqa: A001 - the name PEP 249 gives it
    """Not raised by this module; part of the interface."""


class Error(Exception):
    """Base of every error this module raises."""


class InterfaceError(Error):
    """A text the request cannot carry, or a misuse of the module's objects."""


class DatabaseError(Error):
    """The server answered with a failure, or with something that is no result."""


class DataError(DatabaseError):
    """Not raised by this module; part of the interface."""


class OperationalError(DatabaseError):
    """The server could not be reached, fell silent, or closed without an answer."""


class IntegrityError(DatabaseError):
    """Not raised by this module; part of the interface."""


class InternalError(DatabaseError):
    """Not raised by this module; part of the interface."""


class ProgrammingError(DatabaseError):
    """The database refused the connection string or the SQL (its failure document), or
    the parameters do not fit the SQL text."""


class NotSupportedError(DatabaseError):
    """A parameter that cannot be written as a literal that is safe in every dialect, or
    a transaction operation (every statement is committed on its own)."""

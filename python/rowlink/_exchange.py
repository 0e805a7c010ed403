"""One request and its answer over TCP, or TLS, as docs/protocol.md describes them.

A connection carries one request document and one answer; the server closes the
connection after the answer. Text on the wire is UTF-8.
"""

import socket
import ssl

from .exceptions import InterfaceError, OperationalError

_REQUEST_HEAD = b'<?xml version="1.0"?>\r\n<request>\r\n<connectionstring>'
_REQUEST_MIDDLE = b"</connectionstring>\r\n<sql>"
_REQUEST_TAIL = b"</sql>\r\n</request>\r\n"

_READ_BYTES = 65536


def escape_sql(sql):
    """The SQL text as the request carries it: "&" first, then "<" and ">"."""
    return sql.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def request_document(connection_string, sql):
    """The request's bytes; refuses texts the request cannot carry unchanged.

    The connection string travels unescaped and the server does not decode it, so a
    "<" in it would end its element early; a NUL byte ends the text the server reads.
    """
    if "<" in connection_string:
        raise InterfaceError(
            'the connection string cannot hold "<": the request carries it unescaped')
    for name, text in (("connection string", connection_string), ("SQL text", sql)):
        if "\0" in text:
            raise InterfaceError("the %s cannot hold a NUL character" % name)
    if not connection_string:
        raise InterfaceError("the connection string is empty: the server would not answer")
    if not sql:
        raise InterfaceError("the SQL text is empty: the server would not answer")
    return b"".join((_REQUEST_HEAD, connection_string.encode("utf-8"), _REQUEST_MIDDLE,
                     escape_sql(sql).encode("utf-8"), _REQUEST_TAIL))


def _looks_complete(answer):
    """Whether an answer that stopped arriving is whole: a result document or the
    pass-through form's closing tag at its end."""
    end = answer.rstrip()
    return end.endswith(b"</result>") or end.endswith(b"</xml>")


def tls_context(tls):
    """The ssl.SSLContext for connect's `tls`: None or False for the plain protocol."""
    if tls is None or tls is False:
        return None
    if tls is True:
        context = ssl.create_default_context()
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        return context
    if isinstance(tls, ssl.SSLContext):
        return tls
    raise InterfaceError("tls must be True, False, None or an ssl.SSLContext, not %r" % (tls,))


def _open_tls(sock, context, host, where):
    """The TLS session over `sock`, its server verified; OperationalError when it is not."""
    try:
        return context.wrap_socket(sock, server_hostname=host)
    except ssl.SSLCertVerificationError as error:
        sock.close()
        raise OperationalError("TLS with %s failed: %s" % (
            where, error.verify_message or error.reason)) from error
    except socket.timeout as error:
        sock.close()
        raise OperationalError("TLS with %s failed: timed out" % where) from error
    except (ssl.SSLError, OSError) as error:
        sock.close()
        raise OperationalError("TLS with %s failed: %s" % (
            where, getattr(error, "reason", None) or error.strerror or str(error))) from error


def exchange(host, port, request, timeout, tls=None):
    """Sends `request` to host:port and returns every byte of the answer; inside TLS with
    the ssl.SSLContext `tls` when it is not None, once the server is verified.

    `timeout` bounds the connect and each single wait for answer data, as the
    component's SocketTimeout does: a server that keeps sending is never cut off.
    Raises OperationalError when the server cannot be reached, falls silent before
    the answer is whole, or closes without answering.
    """
    where = "%s:%d" % (host, port)
    try:
        sock = socket.create_connection((host, port), timeout=timeout)
    except socket.gaierror as error:
        raise OperationalError("cannot look up %s: %s" % (host, error.strerror)) from error
    except socket.timeout as error:
        raise OperationalError("cannot connect to %s: timed out" % where) from error
    except OSError as error:
        raise OperationalError("cannot connect to %s: %s" % (
            where, (error.strerror or str(error)).lower())) from error
    if tls is not None:
        sock = _open_tls(sock, tls, host, where)
    chunks = []
    received = 0
    with sock:
        try:
            try:
                sock.sendall(request)
                # The server reads up to the end of the request; closing our side lets its
                # closing drain finish at once. A TLS session stays whole until the answer
                # has come (its shutdown would end the session for reading too).
                if tls is None:
                    sock.shutdown(socket.SHUT_WR)
            except socket.timeout:
                raise
            except OSError:
                pass  # a server that turns the connection away may close before it all went
            while True:
                chunk = sock.recv(_READ_BYTES)
                if not chunk:
                    break
                chunks.append(chunk)
                received += len(chunk)
        except socket.timeout as error:
            answer = b"".join(chunks)
            if answer and _looks_complete(answer):
                return answer
            raise OperationalError("no answer from %s within %s seconds%s" % (
                where, timeout, " (%d bytes came before the silence)" % received
                if received else "")) from error
        except OSError:
            pass  # a reset: what came is read as it is, and a cut answer is told as such
    answer = b"".join(chunks)
    if not answer:
        raise OperationalError(
            "%s closed the connection without answering (its address filter or connection "
            "limit turned the connection away, or it could not read the request; the "
            "server's event log says which)" % where)
    return answer

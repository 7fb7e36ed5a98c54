"""`velthorn serve`: a local proxy that prunes the tools of every request an
agent sends to a model's API, and forwards everything else as it came.

- ``app``: the ASGI application (forwarding, pruning, the stats page);
- ``pruning``: a request body's tools pruned, the rest of it kept byte for
  byte, and the reasons a body goes on unpruned;
- ``headers``: which headers travel, and the ones the proxy adds;
- ``stats``: the figures and their page;
- ``settings``: the proxy's settings, checked;
- ``command``: the command's arguments and body.

The server and client packages come with the serve extra
(``pip install 'velthorn[serve]'``); only ``command`` and ``settings`` import
without them.
"""

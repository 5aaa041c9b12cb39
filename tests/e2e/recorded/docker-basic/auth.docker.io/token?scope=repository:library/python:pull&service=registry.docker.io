{"token":"anon-python-token","access_token":"anon-python-token","expires_in":300,"issued_at":"2026-05-06T07:08:09Z"}

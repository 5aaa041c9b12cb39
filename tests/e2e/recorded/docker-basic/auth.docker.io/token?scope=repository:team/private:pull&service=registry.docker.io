{"token":"anon-private-token","expires_in":300}

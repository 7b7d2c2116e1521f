# What the tests of the API's components link beside their own component:
# the whole handler with the repositories, store and fakes the route tests
# build it over.
set(KV_HTTPAPI_TEST_DEPS
    kv_httpapi kv_platform_httpx_httpxtest kv_store_storetest_integration
    kv_services_network_networkhardware_networkhardwaretest
    kv_store_postgres kv_services_accounts_accountstest kv_app kv_repository_settings
    kv_repository_stations kv_repository_batches
    kv_repository_prescriptions kv_repository_shipping
    kv_integrations_carrier kv_store_blob kv_store_lease kv_store_sealing
    kv_services_bootstrap kv_repository_weighing kv_platform_sync kv_platform_png
    kv_repository_analytics kv_repository_consumables date::date-tz
    kv_repository_products kv_documents_renderers
    kv_devices_scale kv_devices_smartcard
    ZLIB::ZLIB
    Threads::Threads)

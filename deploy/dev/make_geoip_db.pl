#!/usr/bin/perl
# Writes a small GeoIP2-City-shaped database for development and tests:
# documentation and shared address ranges (IPv4 and IPv6) placed on several
# continents, with time zones, one network with two subdivisions and one with
# three, and one country-only network without a location.
#
#   make_geoip_db.pl OUTPUT.mmdb [alt]
#
# The "alt" variant moves 198.51.100.0/24 from Mountain View to Austin, so a
# test can swap databases and see the new data.
use strict;
use warnings;
use utf8;

use MaxMind::DB::Writer::Tree;

my ($output, $variant) = @ARGV;
die "usage: $0 OUTPUT.mmdb [alt]\n" unless defined $output;
$variant //= 'main';

my %types = (
    city               => 'map',
    continent          => 'map',
    country            => 'map',
    registered_country => 'map',
    location           => 'map',
    postal             => 'map',
    subdivisions       => [ 'array', 'map' ],
    names              => 'map',
    en                 => 'utf8_string',
    de                 => 'utf8_string',
    code               => 'utf8_string',
    iso_code           => 'utf8_string',
    geoname_id         => 'uint32',
    latitude           => 'double',
    longitude          => 'double',
    accuracy_radius    => 'uint16',
    time_zone          => 'utf8_string',
);

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => 6,
    record_size              => 28,
    database_type            => 'GeoIP2-City',
    languages                => ['en'],
    description              => { en => 'Tovira development City database' },
    map_key_type_callback    => sub { $types{ $_[0] } // die "no type for key $_[0]\n" },
    remove_reserved_networks => 0,
    alias_ipv6_to_ipv4       => 1,
);

sub place {
    my (%p) = @_;
    my %record = (
        continent => { code => $p{continent}, names => { en => $p{continent_name} } },
        country   => { iso_code => $p{country}, names => { en => $p{country_name} } },
        registered_country => { iso_code => $p{country}, names => { en => $p{country_name} } },
    );
    $record{city} = { geoname_id => $p{geoname_id}, names => { en => $p{city} } } if $p{city};
    $record{location} = {
        latitude        => $p{lat},
        longitude       => $p{lon},
        time_zone       => $p{tz},
        accuracy_radius => 20,
    } if defined $p{lat};
    $record{postal} = { code => $p{postal} } if $p{postal};
    $record{subdivisions} = [ map { { iso_code => $_->[0], names => { en => $_->[1] } } } @{ $p{subdivisions} } ]
        if $p{subdivisions};
    return \%record;
}

my @networks = (
    # North America; the alt variant moves it.
    [ '198.51.100.0/24', $variant eq 'alt'
        ? place(continent => 'NA', continent_name => 'North America', country => 'US',
                country_name => 'United States', city => 'Austin', geoname_id => 4671654,
                lat => 30.2672, lon => -97.7431, tz => 'America/Chicago', postal => '78701',
                subdivisions => [ [ 'TX', 'Texas' ] ])
        : place(continent => 'NA', continent_name => 'North America', country => 'US',
                country_name => 'United States', city => 'Mountain View', geoname_id => 5375480,
                lat => 37.3861, lon => -122.0839, tz => 'America/Los_Angeles', postal => '94043',
                subdivisions => [ [ 'CA', 'California' ] ]) ],
    # Europe, two subdivisions.
    [ '81.2.69.160/27', place(continent => 'EU', continent_name => 'Europe', country => 'GB',
        country_name => 'United Kingdom', city => 'London', geoname_id => 2643743,
        lat => 51.5142, lon => -0.0931, tz => 'Europe/London',
        subdivisions => [ [ 'ENG', 'England' ], [ 'WBK', 'West Berkshire' ] ]) ],
    # Asia.
    [ '203.0.113.0/24', place(continent => 'AS', continent_name => 'Asia', country => 'JP',
        country_name => 'Japan', city => 'Tokyo', geoname_id => 1850147,
        lat => 35.6895, lon => 139.6917, tz => 'Asia/Tokyo', subdivisions => [ [ '13', 'Tokyo' ] ]) ],
    # South America, non-ASCII city name.
    [ '192.0.2.0/24', place(continent => 'SA', continent_name => 'South America', country => 'BR',
        country_name => 'Brazil', city => 'São Paulo', geoname_id => 3448439,
        lat => -23.5475, lon => -46.6361, tz => 'America/Sao_Paulo', subdivisions => [ [ 'SP', 'São Paulo' ] ]) ],
    # Europe, three subdivisions.
    [ '100.64.1.0/24', place(continent => 'EU', continent_name => 'Europe', country => 'ES',
        country_name => 'Spain', city => 'Barcelona', geoname_id => 3128760,
        lat => 41.3888, lon => 2.159, tz => 'Europe/Madrid',
        subdivisions => [ [ 'CT', 'Catalonia' ], [ 'B', 'Barcelona' ], [ 'BCN', 'Barcelonès' ] ]) ],
    # Country only: no city, no location, no subdivisions.
    [ '100.64.2.0/24', place(continent => 'EU', continent_name => 'Europe', country => 'FR',
        country_name => 'France') ],
    # IPv6: Europe and Oceania.
    [ '2001:db8:1::/48', place(continent => 'EU', continent_name => 'Europe', country => 'DE',
        country_name => 'Germany', city => 'Berlin', geoname_id => 2950159,
        lat => 52.5244, lon => 13.4105, tz => 'Europe/Berlin', subdivisions => [ [ 'BE', 'Land Berlin' ] ]) ],
    [ '2001:db8:2::/48', place(continent => 'OC', continent_name => 'Oceania', country => 'AU',
        country_name => 'Australia', city => 'Sydney', geoname_id => 2147714,
        lat => -33.8678, lon => 151.2073, tz => 'Australia/Sydney',
        subdivisions => [ [ 'NSW', 'New South Wales' ] ]) ],
    # Africa.
    [ '2001:db8:3::/48', place(continent => 'AF', continent_name => 'Africa', country => 'KE',
        country_name => 'Kenya', city => 'Nairobi', geoname_id => 184745,
        lat => -1.2833, lon => 36.8167, tz => 'Africa/Nairobi', subdivisions => [ [ '30', 'Nairobi City' ] ]) ],
);

$tree->insert_network(@$_) for @networks;

my $tmp = "$output.tmp.$$";
open my $fh, '>:raw', $tmp or die "cannot write $tmp: $!\n";
$tree->write_tree($fh);
close $fh or die "cannot write $tmp: $!\n";
rename $tmp, $output or die "cannot rename $tmp to $output: $!\n";

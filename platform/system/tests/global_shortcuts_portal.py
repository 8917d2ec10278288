'''A desktop portal that offers only the GlobalShortcuts interface, for the
global hot key's tests (python3-dbusmock template, loaded by path).

Parameters: "bind_response" (the Response code of BindShortcuts, 0 by default);
"respond_first" (1: each Response is emitted before the method's own reply,
an order a client can also meet when its bus library delivers them apart).
Mock methods: GetBound() lists (session, id, description, preferred_trigger)
of every binding asked; GetClosedSessions(); Activate(session, id) emits
Activated as the portal does when the trigger is pressed.
'''

import dbus

from gi.repository import GLib
from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REQUEST_IFACE = 'org.freedesktop.portal.Request'
SESSION_IFACE = 'org.freedesktop.portal.Session'

state = {'bind_response': 0, 'respond_first': 0, 'bound': [], 'closed': []}


def load(mock, parameters):
    state['bind_response'] = int(parameters.get('bind_response', 0))
    state['respond_first'] = int(parameters.get('respond_first', 0))
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(1))


def _sender_part(sender):
    return sender[1:].replace('.', '_')


def _respond(self, sender, token, response, results):
    '''Answers a request on its object, after the method's own reply unless
    "respond_first" asks for it before.'''
    path = f'{MAIN_OBJ}/request/{_sender_part(sender)}/{token}'
    if path not in mockobject.objects:
        self.AddObject(path, REQUEST_IFACE, {}, [('Close', '', '', '')])

    def emit():
        mockobject.objects[path].EmitSignal(REQUEST_IFACE, 'Response', 'ua{sv}',
                                            [dbus.UInt32(response), dbus.Dictionary(results, signature='sv')])
        return False

    if state['respond_first']:
        emit()
    else:
        GLib.idle_add(emit)
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    session = f'{MAIN_OBJ}/session/{_sender_part(sender)}/{options["session_handle_token"]}'
    self.AddObject(session, SESSION_IFACE, {}, [
        ('Close', '', '', f'objects["{MAIN_OBJ}"].SessionClosed("{session}")'),
    ])
    return _respond(self, sender, options['handle_token'], 0, {'session_handle': dbus.String(session)})


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, _parent_window, options, sender=None):
    bound = []
    for identifier, properties in shortcuts:
        trigger = str(properties.get('preferred_trigger', ''))
        state['bound'].append((str(session), str(identifier), str(properties.get('description', '')), trigger))
        bound.append(dbus.Struct((identifier, dbus.Dictionary({
            'description': properties.get('description', ''),
            'trigger_description': trigger,
        }, signature='sv')), signature='sa{sv}'))
    results = {}
    if state['bind_response'] == 0:
        results['shortcuts'] = dbus.Array(bound, signature='(sa{sv})')
    return _respond(self, sender, options['handle_token'], state['bind_response'], results)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SessionClosed(_self, session):
    state['closed'].append(session)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(ssss)')
def GetBound(_self):
    return dbus.Array(state['bound'], signature='(ssss)')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def GetClosedSessions(_self):
    return dbus.Array(state['closed'], signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='os', out_signature='')
def Activate(self, session, identifier):
    self.EmitSignal(MAIN_IFACE, 'Activated', 'osta{sv}',
                    [session, identifier, dbus.UInt64(0), dbus.Dictionary({}, signature='sv')])
